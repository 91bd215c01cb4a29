// The popup box: its lines by count, its placement in the work area,
// opening (size, scan request), hiding (deactivation, click, keys) and the
// refresh between scroll passes, and that a long scan never makes it wait.
#include "ui/zebshower.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <condition_variable>
#include <thread>

#include "guitest.h"

class TShowerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void Lines_data();
  void Lines();
  void LinesAreCutTo255Characters();
  void PlaceBox_data();
  void PlaceBox();
  void OpenSizesPlacesAndRequestsScan();
  void ClickWhileVisibleChangesNothing();
  void HidesOnKeys_data();
  void HidesOnKeys();
  void HidesOnClick();
  void HidesWhenAnotherWindowIsActivated();
  void PassRunsFromBottomToTop();
  void RefreshOnlyBetweenPasses();
  void OpensAtOnceWhileAScanHoldsTheList();
  void LongListLayoutAndOrder_data();
  void LongListLayoutAndOrder();
  void LongListMovesByWheelAndKeys();
  void LongListWaitsWhileThePointerIsOver();
  void NamedAreasComeFirst();

 private:
  TFakeScreen screen_;
  std::unique_ptr<TWorkFolder> work_;
};

void TShowerTest::initTestCase() {
  SetScreen(&screen_);
  work_ = std::make_unique<TWorkFolder>();
  InitCommon();
}

void TShowerTest::init() {
  ResetCore();
  ClearChanged();
  ClearScanRequest();
}

void TShowerTest::Lines_data() {
  // Areas as "TAG=count" (or "TAG=count=to you") in list order, and the
  // lines they give.
  QTest::addColumn<QStringList>("areas");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("no areas") << QStringList{} << QStringList{"No new messages."};
  QTest::newRow("nothing new") << QStringList{"A=0", "B=0"} << QStringList{"No new messages."};
  QTest::newRow("news") << QStringList{"MY.AREA=3"} << QStringList{"MY.AREA: 3 new"};
  QTest::newRow("error") << QStringList{"MY.AREA=-1"} << QStringList{"MY.AREA: error"};
  QTest::newRow("exception") << QStringList{"MY.AREA=-2"} << QStringList{"MY.AREA: exception"};
  QTest::newRow("list order, not sorted")
      << QStringList{"ZED=1", "QUIET=0", "ALPHA=-1", "MID=12345", "BAD=-2"}
      << QStringList{"ZED: 1 new", "ALPHA: error", "MID: 12345 new", "BAD: exception"};
  QTest::newRow("mail to the user") << QStringList{"LINUX.GER=12=1", "FIDO=3=0"}
                                    << QStringList{"LINUX.GER: 12 new, 1 to you", "FIDO: 3 new"};
}

void TShowerTest::Lines() {
  QFETCH(QStringList, areas);
  QFETCH(QStringList, lines);
  for (const QString& a : areas) {
    const QStringList parts = a.split('=');
    TArea& area = AddArea(parts[0].toLatin1().constData(), parts[1].toInt());
    if (parts.size() > 2) area.PersonalCount = parts[2].toInt();
  }
  TShower shower;
  shower.RebuildLines();
  QCOMPARE(shower.List->Lines(), lines);
}

void TShowerTest::LinesAreCutTo255Characters() {
  const std::string tag(255, 'T');
  AddArea(tag.c_str(), 99);
  TShower shower;
  shower.RebuildLines();
  QCOMPARE(shower.List->Lines().size(), 1);
  QCOMPARE(shower.List->Lines()[0], QString(tag.c_str()).left(255));
}

void TShowerTest::PlaceBox_data() {
  QTest::addColumn<QPoint>("click");
  QTest::addColumn<QSize>("box");
  QTest::addColumn<QRect>("workArea");
  QTest::addColumn<QRect>("icon");
  QTest::addColumn<QPoint>("topLeft");
  const QSize box(220, 150);
  const QRect xga(0, 0, 1024, 768);
  const QRect none;
  // No panel: the work area is the whole screen.
  QTest::newRow("bottom right corner") << QPoint(1010, 750) << box << xga << none << QPoint(804, 618);
  QTest::newRow("top left corner") << QPoint(5, 2) << box << xga << none << QPoint(5, 0);
  QTest::newRow("middle") << QPoint(500, 300) << box << xga << none << QPoint(500, 296);
  QTest::newRow("box larger than screen") << QPoint(500, 300) << QSize(2000, 1000) << xga << none << QPoint(0, 0);
  QTest::newRow("exactly fits") << QPoint(804, 622) << box << xga << none << QPoint(804, 618);
  QTest::newRow("second screen") << QPoint(2030, 750) << box << QRect(1024, 0, 1024, 768) << none << QPoint(1828, 618);
  // A 32-pixel panel that reserves its room, with the icon in it at the
  // right (or the bottom) end: the box keeps off the panel.
  const QRect topIcon(990, 4, 24, 24);
  QTest::newRow("below a top panel") << QPoint(1002, 16) << box << QRect(0, 32, 1024, 736) << topIcon
                                     << QPoint(804, 32);
  QTest::newRow("above a bottom panel") << QPoint(1002, 752) << box << QRect(0, 0, 1024, 736) << QRect(990, 740, 24, 24)
                                        << QPoint(804, 586);
  QTest::newRow("beside a left panel") << QPoint(16, 412) << box << QRect(32, 0, 992, 768) << QRect(4, 400, 24, 24)
                                       << QPoint(32, 408);
  QTest::newRow("beside a right panel") << QPoint(1008, 412) << box << QRect(0, 0, 992, 768) << QRect(996, 400, 24, 24)
                                        << QPoint(772, 408);
  QTest::newRow("offsets hold where they fit")
      << QPoint(500, 300) << box << QRect(0, 32, 1024, 736) << none << QPoint(500, 296);
  QTest::newRow("box taller than the work area")
      << QPoint(1002, 16) << QSize(220, 900) << QRect(0, 32, 1024, 736) << topIcon << QPoint(804, 32);
  // A tray that reserves no room: the box moves off the icon, away from
  // the edge the tray runs along.
  QTest::newRow("off an icon at the top") << QPoint(1002, 16) << box << xga << topIcon << QPoint(804, 28);
  QTest::newRow("off an icon at the bottom")
      << QPoint(1002, 752) << box << xga << QRect(990, 740, 24, 24) << QPoint(804, 590);
  QTest::newRow("off an icon at the left") << QPoint(16, 412) << box << xga << QRect(4, 400, 24, 24) << QPoint(28, 408);
  QTest::newRow("off an icon at the right")
      << QPoint(1008, 412) << box << xga << QRect(996, 400, 24, 24) << QPoint(776, 408);
  QTest::newRow("an icon the box does not cover")
      << QPoint(500, 300) << box << xga << QRect(990, 4, 24, 24) << QPoint(500, 296);
}

void TShowerTest::PlaceBox() {
  QFETCH(QPoint, click);
  QFETCH(QSize, box);
  QFETCH(QRect, workArea);
  QFETCH(QRect, icon);
  QFETCH(QPoint, topLeft);
  const QPoint placed = TShower::PlaceBox(click, box, workArea, icon);
  QCOMPARE(placed, topLeft);
  if (box.width() <= workArea.width() && box.height() <= workArea.height())
    QVERIFY(workArea.contains(QRect(placed, box)));
  if (icon.isValid() && box.height() <= workArea.height()) QVERIFY(!QRect(placed, box).intersects(icon));
}

void TShowerTest::OpenSizesPlacesAndRequestsScan() {
  Core().Settings.Change([](TSettings& s) {
    s.PopupBoxWidth = 300;
    s.PopupBoxHeight = 100;
  });
  AddArea("MY.AREA", 3);
  TShower shower;
  QVERIFY(shower.windowFlags().testFlag(Qt::FramelessWindowHint));
  QVERIFY(shower.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  QVERIFY(shower.windowFlags().testFlag(Qt::Tool));  // no taskbar button
  QVERIFY(!IsScanRequested());
  QCOMPARE(shower.windowTitle(), QString("Zeb"));
  const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint corner = workArea.bottomRight();
  shower.Popup(corner.x(), corner.y());
  QVERIFY(shower.isVisible());
  QCOMPARE(shower.size(), QSize(300, 100));
  QCOMPARE(shower.List->geometry(), QRect(0, 0, 300, 100));
  QCOMPARE(shower.frameGeometry().bottomRight(), corner);
  QVERIFY(IsScanRequested());
  QVERIFY(shower.HideTimer->isActive());
  QVERIFY(shower.List->Active());
  QCOMPARE(shower.List->Lines(), QStringList{"MY.AREA: 3 new"});
  shower.hide();
  QVERIFY(!shower.HideTimer->isActive());
  QVERIFY(!shower.List->Active());
}

void TShowerTest::ClickWhileVisibleChangesNothing() {
  TShower shower;
  shower.Popup(100, 100);
  const QPoint at = shower.pos();
  AddArea("LATER", 5);
  ClearScanRequest();
  shower.Popup(400, 400);
  QCOMPARE(shower.pos(), at);
  QCOMPARE(shower.List->Lines(), QStringList{"No new messages."});
  QVERIFY(!IsScanRequested());
}

void TShowerTest::HidesOnKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("hides");
  QTest::newRow("Esc") << int(Qt::Key_Escape) << true;
  QTest::newRow("Enter") << int(Qt::Key_Return) << true;
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
  QTest::newRow("Space") << int(Qt::Key_Space) << true;
  QTest::newRow("A") << int(Qt::Key_A) << false;
  QTest::newRow("Tab") << int(Qt::Key_Tab) << false;
}

void TShowerTest::HidesOnKeys() {
  QFETCH(int, key);
  QFETCH(bool, hides);
  TShower shower;
  shower.Popup(100, 100);
  QVERIFY(QTest::qWaitForWindowActive(&shower));
  QTest::keyClick(&shower, static_cast<Qt::Key>(key));
  QCOMPARE(shower.isVisible(), !hides);
}

void TShowerTest::HidesOnClick() {
  TShower shower;
  shower.Popup(100, 100);
  QTest::mouseClick(shower.List, Qt::LeftButton, {}, QPoint(20, 20));
  QVERIFY(!shower.isVisible());
}

void TShowerTest::HidesWhenAnotherWindowIsActivated() {
  TShower shower;
  shower.Popup(100, 100);
  QVERIFY(QTest::qWaitForWindowActive(&shower));
  shower.HideTimerTimer();
  QVERIFY(shower.isVisible());
  QWidget other;
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  QTRY_VERIFY_WITH_TIMEOUT(!shower.isVisible(), 5000);  // within one 50 ms tick
}

void TShowerTest::PassRunsFromBottomToTop() {
  AddArea("ONE", 1);
  AddArea("TWO", 2);
  TShower shower;
  shower.Popup(100, 100);
  TScrollPanel* list = shower.List;
  QVERIFY(list->Active());
  const int lineHeight = list->fontMetrics().height();
  list->SetActive(true);
  int steps = 0;
  while (list->Active() && steps < 10000) {
    list->Step();
    ++steps;
  }
  QCOMPARE(steps, shower.height() + 2 * lineHeight);
  list->Step();  // an ended pass stays ended
  QVERIFY(!list->Active());
}

// A change found by a scan shows at the start of the next pass, never in the
// middle of one, and the change flag is used up by the refresh.
void TShowerTest::RefreshOnlyBetweenPasses() {
  TArea& area = AddArea("MY.AREA", 3);
  TShower shower;
  shower.Popup(100, 100);
  QVERIFY(QTest::qWaitForWindowActive(&shower));
  shower.List->SetActive(true);
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    area.NewCount = 4;
  }
  MarkChanged();
  shower.HideTimerTimer();  // pass still running: nothing changes
  QCOMPARE(shower.List->Lines(), QStringList{"MY.AREA: 3 new"});
  QVERIFY(IsChanged());
  while (shower.List->Active()) shower.List->Step();
  shower.HideTimerTimer();  // pass over: refresh and restart
  QCOMPARE(shower.List->Lines(), QStringList{"MY.AREA: 4 new"});
  QVERIFY(!IsChanged());
  QVERIFY(shower.List->Active());
  QCOMPARE(shower.List->Offset(), 0);
  // Without a change the next pass keeps its lines.
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    area.NewCount = 9;
  }
  while (shower.List->Active()) shower.List->Step();
  shower.HideTimerTimer();
  QCOMPARE(shower.List->Lines(), QStringList{"MY.AREA: 4 new"});
  QVERIFY(shower.List->Active());
}

// A scan that hangs on a stalled share holds the area list; the box opens
// at once with the last finished scan's lines, and reads the list again at
// the first pass boundary after the scan let it go.
void TShowerTest::OpensAtOnceWhileAScanHoldsTheList() {
  TArea& area = AddArea("MY.AREA", 3);
  AddArea("GONE", -1);
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    SaveLastScan({{"MY.AREA", 3}, {"GONE", -1}});
    area.NewCount = 5;  // the running scan's count, not finished yet
  }
  std::mutex m;
  std::condition_variable cv;
  bool holding = false;
  bool release = false;
  std::thread scanner([&] {
    std::lock_guard<std::mutex> scan(AreaListMutex);
    std::unique_lock<std::mutex> lock(m);
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  TShower shower;
  shower.Popup(100, 100);  // returns although the list is held
  QVERIFY(shower.isVisible());
  QVERIFY(shower.ShowsLastScan());
  QCOMPARE(shower.List->Lines(), (QStringList{"MY.AREA: 3 new", "GONE: error"}));
  QVERIFY(QTest::qWaitForWindowActive(&shower));
  // A pass boundary while the scan still runs keeps the copy.
  while (shower.List->Active()) shower.List->Step();
  shower.HideTimerTimer();
  QVERIFY(shower.ShowsLastScan());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  scanner.join();
  // The scan is over: the next boundary reads the list itself, even though
  // no change was marked.
  QVERIFY(!IsChanged());
  shower.List->Step();
  QCOMPARE(shower.List->Lines(), (QStringList{"MY.AREA: 3 new", "GONE: error"}));
  while (shower.List->Active()) shower.List->Step();
  shower.HideTimerTimer();
  QVERIFY(!shower.ShowsLastScan());
  QCOMPARE(shower.List->Lines(), (QStringList{"MY.AREA: 5 new", "GONE: error"}));
  shower.hide();
}

namespace {

// `n` areas A001, A002, ... with counts that repeat in no simple order;
// A007 has mail to the user, A005 and A009 (when there) cannot be read.
void AddManyAreas(int n) {
  for (int i = 1; i <= n; ++i) {
    const std::string tag = QString("A%1").arg(i, 3, 10, QChar('0')).toStdString();
    const int32_t count = i == 5 ? -1 : i == 9 ? -2 : (i * 37) % 50 + 1;
    TArea& area = AddArea(tag.c_str(), count);
    if (i == 7) area.PersonalCount = 2;
  }
}

}  // namespace

// While the lines fit, the box is the ticker in list order; past that a
// list from the top: mail to the user first, then by count, largest
// first, and the areas that could not be read in one line at the end.
void TShowerTest::LongListLayoutAndOrder_data() {
  QTest::addColumn<int>("areas");
  QTest::addColumn<bool>("listForm");
  QTest::addColumn<QStringList>("head");
  QTest::addColumn<QString>("last");
  QTest::newRow("3 areas") << 3 << false << QStringList{"A001: 38 new", "A002: 25 new", "A003: 12 new"}
                           << "A003: 12 new";
  QTest::newRow("30 areas") << 30 << true << QStringList{"A007: 10 new, 2 to you", "A027: 50 new", "A004: 49 new"}
                            << "2 areas could not be read: A005, A009";
  QTest::newRow("300 areas") << 300 << true
                             << QStringList{"A007: 10 new, 2 to you", "A027: 50 new", "A077: 50 new", "A127: 50 new"}
                             << "2 areas could not be read: A005, A009";
}

void TShowerTest::LongListLayoutAndOrder() {
  QFETCH(int, areas);
  QFETCH(bool, listForm);
  QFETCH(QStringList, head);
  QFETCH(QString, last);
  AddManyAreas(areas);
  TShower shower;
  shower.Popup(100, 100);
  TScrollPanel* list = shower.List;
  QCOMPARE(list->ListForm(), listForm);
  QCOMPARE(list->ScrollBar()->isVisible(), listForm);
  QCOMPARE(shower.size(), QSize(220, 150));
  const QStringList lines = list->Lines();
  QCOMPARE(lines.mid(0, head.size()), head);
  QCOMPARE(lines.last(), last);
  if (!listForm) return;
  // One line per area that counted, then the one for the failures.
  QCOMPARE(lines.size(), areas - 2 + 1);
  QVERIFY(!list->Fits(lines.size()));
  // Below the mail to the user the counts never rise.
  for (qsizetype i = 2; i + 1 < lines.size(); ++i)
    QVERIFY2(lines[i - 1].section(' ', 1, 1).toInt() >= lines[i].section(' ', 1, 1).toInt(), qPrintable(lines[i]));
  // The list starts at the top, and its pass moves it up.
  QCOMPARE(list->Offset(), 0);
  list->Step();
  QCOMPARE(list->Offset(), 1);
  QCOMPARE(list->ScrollBar()->value(), 1);
}

void TShowerTest::LongListMovesByWheelAndKeys() {
  AddManyAreas(300);
  TShower shower;
  shower.Popup(100, 100);
  QVERIFY(QTest::qWaitForWindowActive(&shower));
  TScrollPanel* list = shower.List;
  QVERIFY(list->ListForm());
  const int line = list->LineHeight();
  auto wheel = [&](int angle) {
    QWheelEvent event(QPointF(20, 20), list->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list, &event);
  };
  wheel(-120);  // one notch towards the user: three lines down
  QCOMPARE(list->Offset(), 3 * line);
  wheel(120);
  wheel(120);  // past the top stays at the top
  QCOMPARE(list->Offset(), 0);
  QTest::keyClick(&shower, Qt::Key_Down);
  QCOMPARE(list->Offset(), line);
  QTest::keyClick(&shower, Qt::Key_PageDown);
  QCOMPARE(list->Offset(), line + list->PageHeight() - line);
  QTest::keyClick(&shower, Qt::Key_End);
  QCOMPARE(list->Offset(), list->MaxOffset());
  QCOMPARE(list->MaxOffset(), static_cast<int>(list->Lines().size()) * line - list->contentsRect().height());
  QTest::keyClick(&shower, Qt::Key_Down);  // past the end stays at the end
  QCOMPARE(list->Offset(), list->MaxOffset());
  // The end holds a while before the next pass starts at the top.
  for (int i = 0; i < TScrollPanel::kRestSteps; ++i) list->Step();
  QVERIFY(list->Active());
  QCOMPARE(list->Offset(), list->MaxOffset());
  list->Step();
  QVERIFY(!list->Active());
  list->SetActive(true);
  QTest::keyClick(&shower, Qt::Key_Home);
  QCOMPARE(list->Offset(), 0);
  // The scroll bar moves it too, and follows the keys.
  list->ScrollBar()->setValue(100);
  QCOMPARE(list->Offset(), 100);
  // Where the user moved it, the list rests before it scrolls on.
  for (int i = 0; i < TScrollPanel::kRestSteps; ++i) list->Step();
  QCOMPARE(list->Offset(), 100);
  list->Step();
  QCOMPARE(list->Offset(), 101);
  QTest::keyClick(&shower, Qt::Key_Up);
  QCOMPARE(list->ScrollBar()->value(), 101 - line);
  // The keys that close the box still do.
  QTest::keyClick(&shower, Qt::Key_Escape);
  QVERIFY(!shower.isVisible());
}

void TShowerTest::LongListWaitsWhileThePointerIsOver() {
  AddManyAreas(30);
  TShower shower;
  shower.Popup(100, 100);
  TScrollPanel* list = shower.List;
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)));
  QCoreApplication::sendEvent(list, &enter);
  QVERIFY(list->Hovered());
  for (int i = 0; i < 5; ++i) list->Step();
  QCOMPARE(list->Offset(), 0);
  QVERIFY(list->Active());  // the pass waits, it has not ended
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(list, &leave);
  list->Step();
  QCOMPARE(list->Offset(), 1);
  // The pass ends a rest after the last line came into view, and the next
  // one starts at the top again.
  int steps = 1;
  while (list->Active()) {
    list->Step();
    ++steps;
  }
  QCOMPARE(list->Offset(), list->MaxOffset());
  // A step per pixel, the step that finds the end, the rest, the last step.
  QCOMPARE(steps, list->MaxOffset() + 1 + TScrollPanel::kRestSteps + 1);
  shower.HideTimerTimer();
  if (shower.isActiveWindow()) {
    QVERIFY(list->Active());
    QCOMPARE(list->Offset(), 0);
  }
}

// A click on a notification opens the box with the areas it named first,
// in either form; closing the box forgets them.
void TShowerTest::NamedAreasComeFirst() {
  for (int areas : {3, 300}) {
    ResetCore();
    AddManyAreas(areas);
    TShower shower;
    shower.PutFirst({"A003", "A002"});
    shower.Popup(100, 100);
    const QStringList lines = shower.List->Lines();
    QCOMPARE(lines.mid(0, 2), (QStringList{"A003: 12 new", "A002: 25 new"}));
    QCOMPARE(lines.count("A002: 25 new"), 1);
    shower.hide();
    shower.Popup(100, 100);
    QCOMPARE(shower.List->Lines().first(), areas == 3 ? QString("A001: 38 new") : QString("A007: 10 new, 2 to you"));
  }
}

QTEST_MAIN(TShowerTest)
#include "zebshower_test.moc"
