// The hidden main form: the tray states handed over from another thread,
// the blink, the menu, tray clicks, names for tests and screen readers, the
// first-run box, bringing the options dialog back, and Exit from every
// state with a running scanner.
#include "ui/zebtray.h"

#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <thread>

#include "core/zebstart.h"
#include "guitest.h"
#include "ui/zeb1.h"
#include "ui/zeb2.h"
#include "ui/zebshower.h"

class TDispatcherTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void StatesFromTheScannerThread_data();
  void StatesFromTheScannerThread();
  void ShowTotalBlinksWithTotalHint_data();
  void ShowTotalBlinksWithTotalHint();
  void BlinkAlternatesAndStopsForStillIcon();
  void IconsDiffer();
  void BadgeTexts_data();
  void BadgeTexts();
  void BadgesLeaveTheIconItsLook();
  void MenuItems();
  void MarkSeenStopsTheBlinkAndTheBadgeShowsTheCounts();
  void TrayClicks();
  void NeverShown();
  void ComponentsHaveNamesAndAccessibleNames();
  void ErrorBoxes();
  void ApplicationSetUp();
  void OptionsBringsTheOpenDialogsBack();
  void ExitFromEveryState_data();
  void ExitFromEveryState();
  void ExitFromOptionsDialog();

 private:
  TFakeScreen screen_;
  std::unique_ptr<TWorkFolder> work_;
};

void TDispatcherTest::initTestCase() {
  SetScreen(&screen_);
  work_ = std::make_unique<TWorkFolder>();
  InitCommon();
}

void TDispatcherTest::init() {
  ResetCore();
  ResetTotal();
}

void TDispatcherTest::StatesFromTheScannerThread_data() {
  QTest::addColumn<int>("image");  // -1: the new-message animation
  QTest::addColumn<QString>("hint");
  QTest::addColumn<int>("icon");
  QTest::newRow("normal") << int(TTrayImage::Normal) << "No new messages." << int(TZebIconKind::Normal);
  QTest::newRow("scanning") << int(TTrayImage::Scanning) << "Scanning areas..." << int(TZebIconKind::Scanning);
  QTest::newRow("busy") << int(TTrayImage::Busy) << "Zeb is busy right now." << int(TZebIconKind::Busy);
  QTest::newRow("new messages") << -1 << "Total 3 new message(s). Click for details." << int(TZebIconKind::NewBlue);
}

void TDispatcherTest::StatesFromTheScannerThread() {
  QFETCH(int, image);
  QFETCH(QString, hint);
  QFETCH(int, icon);
  TDispatcher form(false);
  QCOMPARE(GetScreen(), static_cast<TScreen*>(&form));
  // Start from another state so that every row shows a change.
  form.ShowTrayIcon(image == int(TTrayImage::Busy) ? TTrayImage::Scanning : TTrayImage::Busy, "before");
  std::thread scanner([&] {
    if (image < 0)
      form.StartNewMessageAnimation(hint.toStdString());
    else
      form.ShowTrayIcon(static_cast<TTrayImage>(image), hint.toStdString());
  });
  scanner.join();
  QTRY_COMPARE(form.CurrentHint(), hint);
  QCOMPARE(int(form.CurrentIcon()), icon);
  QCOMPARE(form.Animating(), image < 0);
  QCOMPARE(form.Tray->toolTip(), hint);
  SetScreen(&screen_);
}

void TDispatcherTest::ShowTotalBlinksWithTotalHint_data() {
  QTest::addColumn<int>("total");
  QTest::addColumn<QString>("hint");
  QTest::newRow("0") << 0 << "No new messages.";
  QTest::newRow("1") << 1 << "Total 1 new message(s). Click for details.";
  QTest::newRow("12") << 12 << "Total 12 new message(s). Click for details.";
}

void TDispatcherTest::ShowTotalBlinksWithTotalHint() {
  QFETCH(int, total);
  QFETCH(QString, hint);
  TDispatcher form(false);
  AddToTotal(total);
  std::thread scanner([] { ShowTotal(); });
  scanner.join();
  QTRY_COMPARE(form.CurrentHint(), hint);
  QCOMPARE(form.Animating(), total != 0);
  SetScreen(&screen_);
}

void TDispatcherTest::BlinkAlternatesAndStopsForStillIcon() {
  // Offscreen there is no tray; this test stands for one.
  static bool trayShown = true;
  TDispatcher::TrayShown = [] { return trayShown; };
  auto restore = qScopeGuard([] { TDispatcher::TrayShown = &QSystemTrayIcon::isSystemTrayAvailable; });
  TDispatcher form(false);
  form.StartNewMessageAnimation("Total 2 new message(s). Click for details.");
  QTRY_VERIFY(form.Animating());
  QCOMPARE(form.TrayAnimation->interval(), 666);
  QCOMPARE(form.CurrentIcon(), TZebIconKind::NewBlue);
  QTRY_COMPARE_WITH_TIMEOUT(form.CurrentIcon(), TZebIconKind::NewGreen, 5000);
  QTRY_COMPARE_WITH_TIMEOUT(form.CurrentIcon(), TZebIconKind::NewBlue, 5000);
  // A second start while blinking only updates the hint.
  form.StartNewMessageAnimation("Total 5 new message(s). Click for details.");
  QTRY_COMPARE(form.CurrentHint(), QString("Total 5 new message(s). Click for details."));
  QVERIFY(form.Animating());
  form.ShowTrayIcon(TTrayImage::Scanning, "Scanning areas...");
  QTRY_VERIFY(!form.Animating());
  QCOMPARE(form.CurrentIcon(), TZebIconKind::Scanning);

  // With no tray the blink changes no picture and wakes only to look for
  // a tray; once one is there it blinks at its pace again.
  trayShown = false;
  form.StartNewMessageAnimation("Total 2 new message(s). Click for details.");
  QTRY_COMPARE(form.CurrentIcon(), TZebIconKind::NewBlue);
  QTRY_COMPARE_WITH_TIMEOUT(form.TrayAnimation->interval(), TDispatcher::kNoTrayCheckMs, 5000);
  QVERIFY(form.Animating());
  QCOMPARE(form.CurrentIcon(), TZebIconKind::NewBlue);
  trayShown = true;
  QVERIFY(QMetaObject::invokeMethod(form.TrayAnimation, "timeout"));
  QCOMPARE(form.CurrentIcon(), TZebIconKind::NewGreen);
  QCOMPARE(form.TrayAnimation->interval(), 666);
  SetScreen(&screen_);
}

// What the badges say at each size: two digits everywhere; past them
// "99+" from 32 px on, and at 16-24 px only the mail to the user or a dot.
void TDispatcherTest::BadgeTexts_data() {
  QTest::addColumn<int>("size");
  QTest::addColumn<int>("total");
  QTest::addColumn<int>("personal");
  QTest::addColumn<QString>("badges");  // "total|personal", "-" not drawn, "." a dot
  QTest::newRow("none") << 22 << 0 << 0 << "-|-";
  QTest::newRow("7 at 16") << 16 << 7 << 0 << "7|-";
  QTest::newRow("42, 3 to you at 22") << 22 << 42 << 3 << "42|3";
  QTest::newRow("99, 99 to you at 24") << 24 << 99 << 99 << "99|99";
  QTest::newRow("123 at 16") << 16 << 123 << 0 << ".|-";
  QTest::newRow("123, 5 to you at 22") << 22 << 123 << 5 << "-|5";
  QTest::newRow("1234, 250 to you at 24") << 24 << 1234 << 250 << "-|.";
  QTest::newRow("1234, 5 to you at 32") << 32 << 1234 << 5 << "99+|5";
  QTest::newRow("123 at 48") << 48 << 123 << 0 << "99+|-";
}

void TDispatcherTest::BadgeTexts() {
  QFETCH(int, size);
  QFETCH(int, total);
  QFETCH(int, personal);
  QFETCH(QString, badges);
  const TBadges b = BadgesFor(size, total, personal);
  auto text = [](bool shown, const QString& t) { return !shown ? QString("-") : t.isEmpty() ? QString(".") : t; };
  QCOMPARE(text(b.TotalShown, b.Total) + "|" + text(b.PersonalShown, b.Personal), badges);
}

// With a badge at every size and count, the still, scanning and busy icons
// stay apart, the blink still changes enough of the picture, the left
// quarter of the letter is never covered, and a seen badge loses its red.
// Where ZEB_SCREENSHOTS names a folder, a sheet of them all is saved there.
void TDispatcherTest::BadgesLeaveTheIconItsLook() {
  const QList<int> sizes{16, 22, 32, 48};
  const QList<int> totals{7, 42, 123, 1234};
  QImage sheet(8 * 56 + 8, 4 * 4 * 56 + 8, QImage::Format_ARGB32);
  sheet.fill(QColor(0x30, 0x30, 0x30));
  QPainter sheetPainter(&sheet);
  int row = 0;
  for (int size : sizes) {
    for (int total : totals) {
      int column = 0;
      for (int personal : {0, 3}) {
        for (bool seen : {false, true}) {
          auto image = [&](TZebIconKind kind) {
            return ZebIcon(kind, total, personal, seen)
                .pixmap(size, size)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32);
          };
          const QString what =
              QString("%1 px, %2 new, %3 to you%4").arg(size).arg(total).arg(personal).arg(seen ? ", seen" : "");
          const QImage normal = image(TZebIconKind::Normal);
          const QImage scanning = image(TZebIconKind::Scanning);
          const QImage busy = image(TZebIconKind::Busy);
          const QImage green = image(TZebIconKind::NewGreen);
          QVERIFY2(normal != scanning && normal != busy && scanning != busy, qPrintable(what));
          int changed = 0;
          int redPlate = 0;
          for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
              changed += normal.pixel(x, y) != green.pixel(x, y) ? 1 : 0;
              const QColor c = normal.pixelColor(x, y);
              redPlate += c.red() > 150 && c.green() < 80 && c.blue() < 80 ? 1 : 0;
            }
          QVERIFY2(changed >= size * size / 8, qPrintable(what + ": " + QString::number(changed)));
          const QImage bare =
              ZebIcon(TZebIconKind::Normal).pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
          QCOMPARE(normal.copy(0, 0, size / 4, size), bare.copy(0, 0, size / 4, size));
          if (seen) QVERIFY2(redPlate == 0, qPrintable(what));
          const bool redShown = BadgesFor(size, total, personal).TotalShown;
          if (!seen && redShown) QVERIFY2(redPlate > 0, qPrintable(what));
          // The sheet: a row per size and total, normal then green, for
          // (no mail to you, mail to you) x (unseen, seen).
          const QPoint at(8 + column * 56, 8 + row * 56);
          sheetPainter.drawImage(at, normal);
          ++column;
          sheetPainter.drawImage(QPoint(8 + column * 56, 8 + row * 56), green);
          ++column;
        }
      }
      ++row;
    }
  }
  sheetPainter.end();
  const QByteArray folder = qgetenv("ZEB_SCREENSHOTS");
  if (!folder.isEmpty() && QDir().mkpath(QString::fromLocal8Bit(folder))) {
    const QString file = QString::fromLocal8Bit(folder) + "/badges.png";
    QVERIFY(sheet.save(file));
    std::printf("screenshot: %s\n", qPrintable(file));
  }
}

void TDispatcherTest::IconsDiffer() {
  QList<QImage> images;
  for (TZebIconKind kind : {TZebIconKind::Normal, TZebIconKind::Scanning, TZebIconKind::Busy, TZebIconKind::NewGreen}) {
    const QImage image = ZebIcon(kind).pixmap(32, 32).toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 31)), 0);  // the background shows through
    for (const QImage& other : images) QVERIFY(image != other);
    images << image;
  }
  QCOMPARE(ZebIcon(TZebIconKind::NewBlue).pixmap(32, 32).toImage(), images[0]);
  // Scanning is the normal letter mirrored top to bottom (up to the
  // rasteriser's rounding at the anti-aliased edges).
  const QImage mirrored = images[0].mirrored(false, true).convertToFormat(QImage::Format_ARGB32);
  const QImage scanning = images[1].convertToFormat(QImage::Format_ARGB32);
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) worst = qMax(worst, qAbs(qAlpha(mirrored.pixel(x, y)) - qAlpha(scanning.pixel(x, y))));
  QVERIFY2(worst <= 64, qPrintable(QString::number(worst)));
}

void TDispatcherTest::MenuItems() {
  TDispatcher form(false);
  QCOMPARE(form.Tray->contextMenu(), form.TrayMenu);
  QList<QAction*> actions = form.TrayMenu->actions();
  actions.removeIf([](QAction* a) { return !a->isVisible(); });  // "&Read mail" without a reader
  QCOMPARE(actions.size(), 4);
  QCOMPARE(actions[0]->text(), QString("Mark all as &seen"));
  QCOMPARE(actions[1]->text(), QString("&Options..."));
  QVERIFY(actions[2]->isSeparator());
  QCOMPARE(actions[3]->text(), QString("E&xit"));
  QCOMPARE(actions[0], form.MarkSeen);
  QCOMPARE(actions[1], form.Options);
  QCOMPARE(actions[3], form.Exit1);
  // With a reader, "Mark all as seen" comes right below "Read mail".
  Core().Settings.Change([](TSettings& s) { s.ReaderCommand = "true"; });
  form.UpdateReadMail();
  actions = form.TrayMenu->actions();
  QCOMPARE(actions.indexOf(form.MarkSeen), actions.indexOf(form.ReadMail) + 1);
  Core().Settings.Change([](TSettings& s) { s.ReaderCommand.clear(); });
  SetScreen(&screen_);
}

// "Mark all as seen" on a blinking icon: still icon, "(seen)" in the hint,
// until a scan finds an area above its mark. The tooltip lists the areas
// with news below the hint; IconCount draws the counts on the icon.
void TDispatcherTest::MarkSeenStopsTheBlinkAndTheBadgeShowsTheCounts() {
  // The marks and the last scan go with the rest of the core's state.
  auto forget = qScopeGuard([] { ResetCommonState(); });
  TDispatcher form(false);
  auto scan = [&](std::vector<TAreaCount> areas) {
    ApplySeenMarks(areas);
    ResetTotal();
    for (const TAreaCount& a : areas) AddToTotal(a.NewCount > 0 ? a.NewCount : 0);
    SaveLastScan(areas);
    std::thread scanner([] { ShowTotal(); });
    scanner.join();
    QCoreApplication::processEvents();
  };
  Core().Settings.Change([](TSettings& s) { s.IconCount = true; });
  scan({{"LINUX.GER", 12, 1, {}}, {"FIDO.GENERAL", 22, 0, {}}, {"EMPTY", 0, 0, {}}});
  QTRY_VERIFY(form.Animating());
  QCOMPARE(form.CurrentHint(), QString("Total 34 new message(s), 1 to you. Click for details."));
  QCOMPARE(form.CurrentToolTip(), QString("Total 34 new message(s), 1 to you. Click for details.\n"
                                          "LINUX.GER: 12 new, 1 to you\nFIDO.GENERAL: 22 new"));
  QCOMPARE(form.BadgeTotal(), 34);
  QCOMPARE(form.BadgePersonal(), 1);
  // The badge is drawn over the letter: a red plate at the bottom right.
  const QImage badged = form.Tray->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  auto plates = [&](int top, auto&& isPlate) {
    int n = 0;
    for (int y = top; y < top + 16; ++y)
      for (int x = 0; x < 32; ++x) n += isPlate(badged.pixelColor(x, y)) ? 1 : 0;
    return n;
  };
  const int red = plates(16, [](QColor c) { return c.red() > 150 && c.green() < 80 && c.blue() < 80; });
  const int amber = plates(0, [](QColor c) { return c.red() > 200 && c.green() > 120 && c.blue() < 60; });
  QVERIFY2(red > 60, qPrintable(QString::number(red)));
  QVERIFY2(amber > 60, qPrintable(QString::number(amber)));

  form.MarkSeen->trigger();
  QVERIFY(!form.Animating());
  QCOMPARE(form.CurrentIcon(), TZebIconKind::Normal);
  QCOMPARE(form.CurrentHint(), QString("Total 34 new message(s), 1 to you (seen). Click for details."));
  scan({{"LINUX.GER", 10, 1, {}}, {"FIDO.GENERAL", 22, 0, {}}, {"EMPTY", 0, 0, {}}});
  QVERIFY(!form.Animating());
  QCOMPARE(form.BadgeTotal(), 32);
  scan({{"LINUX.GER", 10, 1, {}}, {"FIDO.GENERAL", 22, 0, {}}, {"EMPTY", 1, 0, {}}});
  QTRY_VERIFY(form.Animating());
  QCOMPARE(form.CurrentHint(), QString("Total 33 new message(s), 1 to you. Click for details."));

  Core().Settings.Change([](TSettings& s) { s.IconCount = false; });
  scan({{"EMPTY", 1, 0, {}}});
  QCOMPARE(form.BadgeTotal(), 0);
  QCOMPARE(form.Tray->icon().pixmap(32, 32).toImage(), form.Icons[0].pixmap(32, 32).toImage());
  SetScreen(&screen_);
}

void TDispatcherTest::TrayClicks() {
  TDispatcher form(false);
  form.TrayClick(10, 10);  // no popup box yet: ignored
  TShower shower;
  form.SetShower(&shower);
  emit form.Tray->activated(QSystemTrayIcon::Context);
  QVERIFY(!shower.isVisible());
  emit form.Tray->activated(QSystemTrayIcon::Trigger);
  QVERIFY(shower.isVisible());
  shower.hide();
  form.TrayClick(1010, 750);
  QVERIFY(shower.isVisible());
  form.SetShower(nullptr);
  SetScreen(&screen_);
}

void TDispatcherTest::NeverShown() {
  TDispatcher form(false);
  TShower shower;
  form.SetShower(&shower);
  form.TrayClick(50, 50);
  shower.hide();
  QVERIFY(!form.isVisible());
  QCOMPARE(form.windowTitle(), QString("Dispatcher"));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    QVERIFY2(w->windowFlags().testFlag(Qt::Tool) || w->windowType() == Qt::Popup, qPrintable(w->objectName()));
  }
  form.SetShower(nullptr);
  SetScreen(&screen_);
}

// Names as the forms give them, and a name for screen readers from the
// visible text.
void TDispatcherTest::ComponentsHaveNamesAndAccessibleNames() {
  TDispatcher dispatcher(false);
  TShower shower;
  TOptionsForm options;
  TAreaEditor editor;
  const struct {
    QWidget* form;
    QStringList names;
  } forms[] = {
      {&shower, {"List"}},
      {&options,
       {"Label1", "AreasBox", "AddButton", "EditButton", "RemoveButton", "Label2", "IntervalBar", "IntervalText",
        "Label3", "PopupWidthText", "PopupHeightText", "PopupWidthBar", "PopupHeightBar", "OkButton", "Bevel1",
        "urler"}},
      {&editor,
       {"Label1", "Echotag", "MessagebaseType", "TypeSquish", "TypeJam", "TypeMSG", "PathBox", "Path", "BrowseButton",
        "OkButton", "CancelButton"}},
  };
  for (const auto& f : forms) {
    QVERIFY(!f.form->accessibleName().isEmpty());
    for (const QString& name : f.names) {
      auto* w = f.form->findChild<QWidget*>(name);
      QVERIFY2(w, qPrintable(name));
      if (name != "Bevel1") QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(name));
      if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(w->accessibleName(), b->text().remove('&'));
    }
  }
  QCOMPARE(options.findChild<QLabel*>("Label1")->accessibleName(), QString("Watching for areas:"));
  for (const char* name : {"Tray", "TrayMenu", "Options", "N1", "Exit1"})
    QVERIFY2(dispatcher.findChild<QObject*>(name), name);
  QVERIFY(shower.findChild<QObject*>("HideTimer"));
  SetScreen(&screen_);
}

// The core's error boxes, before and after the main form exists: modal, the
// caption "Error", the text as given, one OK button.
void TDispatcherTest::ErrorBoxes() {
  QStringList seen;
  auto answer = [&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box);
    seen << box->windowTitle() + "|" + box->text();
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // Modal to its own window only: the tray menu keeps answering.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    box->accept();
  };
  TModalAnswerer answerer{answer, answer};
  TStartupScreen startup;
  startup.ErrorBox("zeb.ctl(7): unknown TYPE value \"FOO\"");
  TDispatcher form(false);
  GetScreen()->ErrorBox("Unable to create configuration file");
  QVERIFY(answerer.Failures.isEmpty());
  QCOMPARE(seen,
           (QStringList{"Error|zeb.ctl(7): unknown TYPE value \"FOO\"", "Error|Unable to create configuration file"}));
  SetScreen(&screen_);
}

// The windows keep their own titles (no " - Zeb" added by Qt) and are tied
// to the desktop entry instead.
void TDispatcherTest::ApplicationSetUp() {
  SetUpApplication();
  QCOMPARE(QGuiApplication::desktopFileName(), QString("zeb"));
  QCOMPARE(QApplication::applicationName(), QString("Zeb"));
  QVERIFY(!QApplication::quitOnLastWindowClosed());
}

// "&Options..." while the dialog is open, minimised, with the area editor
// minimised on top of it: both come back, the editor on top with the
// keyboard.
void TDispatcherTest::OptionsBringsTheOpenDialogsBack() {
  TDispatcher form(false);
  TOptionsForm* options = nullptr;
  bool optionsBack = false;
  bool editorBack = false;
  TModalAnswerer answerer{[&](QWidget* w) {
                            options = qobject_cast<TOptionsForm*>(w);
                            QVERIFY(options);
                            options->AddButton->click();
                          },
                          [&](QWidget* w) {
                            auto* editor = qobject_cast<TAreaEditor*>(w);
                            const auto close = qScopeGuard([&] { form.Exit1Click(); });
                            QVERIFY(editor);
                            editor->showMinimized();
                            options->showMinimized();
                            QTRY_VERIFY(options->isMinimized() && editor->isMinimized());
                            form.OptionsClick();  // the menu item again
                            QTRY_VERIFY(!options->isMinimized() && !editor->isMinimized());
                            optionsBack = options->isVisible();
                            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(editor));
                            editorBack = true;
                          }};
  form.OptionsClick();
  QVERIFY2(answerer.Failures.isEmpty(), qPrintable(answerer.Failures.join("; ")));
  QCOMPARE(answerer.Answered(), 2);
  QVERIFY(optionsBack);
  QVERIFY(editorBack);
  QVERIFY(form.Closed());
  SetScreen(&screen_);
}

// Exit works from every state a dialog can be in, closes the dialogs top
// first and saves zeb.ctl as the options dialog closes; a save error on the
// way out is shown before Zeb ends. The tray menu is never blocked: every
// dialog is modal to its own window only.
void TDispatcherTest::ExitFromEveryState_data() {
  QTest::addColumn<QString>("state");
  QTest::addColumn<bool>("saved");
  QTest::newRow("options dialog") << "options" << true;
  QTest::newRow("area editor") << "editor" << true;
  QTest::newRow("file dialog of the editor") << "browser" << true;
  QTest::newRow("error box of the editor") << "error" << true;
  QTest::newRow("zeb.ctl cannot be saved") << "save error" << false;
  QTest::newRow("first-run box") << "first run" << false;
  QTest::newRow("first-run options dialog") << "first run options" << true;
}

void TDispatcherTest::ExitFromEveryState() {
  QFETCH(QString, state);
  QFETCH(bool, saved);
  ResetCommonState();
  work_->RemoveCtl();
  QDir(work_->Path()).rmdir("zeb.ctl");
  if (state == "save error") QVERIFY(QDir(work_->Path()).mkdir("zeb.ctl"));
  const bool firstRun = state.startsWith("first run");
  FirstRun = firstRun;
  const QString firstRunText = QString::fromStdString(FirstRunText(CurrentFolder()));
  if (firstRun)
    QVERIFY(firstRunText.startsWith("There is no zeb.ctl in " + QDir::currentPath() + ". Add the areas to watch"));
  TDispatcher* form = nullptr;
  QStringList seen;
  auto exit = [&] {
    // During the first run the form is still being made: it is the screen.
    TDispatcher* d = form ? form : dynamic_cast<TDispatcher*>(GetScreen());
    QVERIFY(d);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->isModal()) QCOMPARE(w->windowModality(), Qt::WindowModal);
    d->Exit1->trigger();
  };
  std::vector<TModalAnswerer::THandler> handlers;
  if (firstRun) {
    handlers.push_back([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      seen << box->text();
      if (state == "first run")
        exit();
      else
        box->accept();
    });
  }
  if (state != "first run") {
    handlers.push_back([&](QWidget* w) {
      auto* options = qobject_cast<TOptionsForm*>(w);
      QVERIFY(options);
      TDispatcher* d = form ? form : dynamic_cast<TDispatcher*>(GetScreen());
      QTRY_COMPARE_WITH_TIMEOUT(d->CurrentHint(), QString("Zeb is busy right now."), 10000);
      if (state == "editor" || state == "browser" || state == "error")
        options->AddButton->click();
      else
        exit();
    });
  }
  if (state == "editor" || state == "browser" || state == "error") {
    handlers.push_back([&](QWidget* w) {
      auto* editor = qobject_cast<TAreaEditor*>(w);
      QVERIFY(editor);
      editor->Echotag->setText(state == "error" ? "" : "NEW.AREA");
      if (state == "browser")
        editor->BrowseButton->click();
      else if (state == "error")
        editor->OkButton->click();
      else
        exit();
    });
  }
  if (state == "browser")
    handlers.push_back([&](QWidget* w) {
      QVERIFY(qobject_cast<QFileDialog*>(w));
      exit();
    });
  if (state == "error")
    handlers.push_back([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      seen << box->text();
      exit();
    });
  if (state == "save error")
    handlers.push_back([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      seen << box->text().section('\n', 0, 0);
      box->accept();
    });
  TModalAnswerer answerer{};
  for (auto& h : handlers) answerer.Add(h);
  // What goes to standard error on the way out.
  QTemporaryFile errors;
  QVERIFY(errors.open());
  std::fflush(stderr);
  const int savedStderr = dup(2);
  dup2(errors.handle(), 2);
  form = new TDispatcher(true);
  if (!form->Closed()) form->OptionsClick();
  std::fflush(stderr);
  dup2(savedStderr, 2);
  ::close(savedStderr);
  errors.seek(0);
  const QByteArray written = errors.readAll();
  QVERIFY2(answerer.Failures.isEmpty(), qPrintable(answerer.Failures.join("; ")));
  QCOMPARE(answerer.Pending(), 0);
  QVERIFY(form->Closed());
  QVERIFY(!form->ExitPending());
  QVERIFY(IsScannerFinished());
  QVERIFY(!IsOptionsOpen());
  QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(nullptr));
  QCOMPARE(work_->HasCtl() && !QFileInfo(work_->Path() + "/zeb.ctl").isDir(), saved);
  if (firstRun) QCOMPARE(seen.value(0), firstRunText);
  if (state == "error") QCOMPARE(seen, QStringList{"You must specify the echotag."});
  if (state == "save error") {
    QCOMPARE(seen, QStringList{"Unable to create configuration file"});
    QVERIFY2(written.contains("zeb: Unable to create configuration file\n" + QDir::currentPath().toLocal8Bit() +
                              "/zeb.ctl: "),
             written.constData());
  } else {
    QVERIFY2(!written.contains("Unable"), written.constData());
  }
  delete form;
  SetScreen(&screen_);
  QDir(work_->Path()).rmdir("zeb.ctl");
}

// "Exit" chosen while the options dialog is open: the scanner leaves its
// busy state and finishes, the dialog closes (saving zeb.ctl) and the form
// closes.
void TDispatcherTest::ExitFromOptionsDialog() {
  ResetCommonState();
  work_->RemoveCtl();
  FirstRun = false;
  auto* form = new TDispatcher(true);
  // The first scan of no areas ends in the normal state.
  QTRY_COMPARE_WITH_TIMEOUT(form->CurrentHint(), QString("No new messages."), 10000);
  QVERIFY(!work_->HasCtl());
  bool busy = false;
  TModalAnswerer answerer{[&](QWidget* w) {
    QVERIFY(qobject_cast<TOptionsForm*>(w));
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentHint(), QString("Zeb is busy right now."), 10000);
    busy = form->CurrentIcon() == TZebIconKind::Busy;
    QVERIFY(!IsScannerFinished());
    form->Exit1->trigger();
  }};
  form->OptionsClick();
  QCOMPARE(answerer.Answered(), 1);
  QVERIFY(busy);
  QVERIFY(form->Closed());
  QVERIFY(IsExitRequested());
  QVERIFY(IsScannerFinished());
  QVERIFY(!IsOptionsOpen());
  QVERIFY(work_->HasCtl());
  delete form;
  QCOMPARE(GetScreen(), static_cast<TScreen*>(nullptr));
}

QTEST_MAIN(TDispatcherTest)
#include "zebtray_test.moc"
