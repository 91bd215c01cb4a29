// The options dialog: its texts and ranges, the clamps written back, Add,
// Edit and Remove with the buttons' states and the sorted box, the default
// button while the list has the focus, and saving zeb.ctl on every close.
#include "ui/zeb1.h"

#include <QEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <algorithm>

#include "guitest.h"
#include "ui/zeb2.h"

namespace {

// Reads the rows in the order the box shows them, so a comparison sees the sorting; AreaKeys reads
// the same tags in the order of the core's list.
QStringList BoxTexts(QListWidget* box) {
  QStringList texts;
  for (int i = 0; i < box->count(); ++i) texts << box->item(i)->text();
  return texts;
}

// Goes by the list's keys, not by each area's Echotag, so a rename that changed only the area
// would show here.
QStringList AreaKeys() {
  QStringList keys;
  for (int i = 0; i < Areas.Count(); ++i) keys << FromStr255(Areas.KeyAt(i));
  return keys;
}

// A handler that fills the area editor and confirms it.
TModalAnswerer::THandler FillEditor(const QString& tag, const QString& path, TBaseType type) {
  // Captures by value: the answerer calls this from a timer, long after FillEditor has returned
  // and its reference parameters may be gone.
  return [=](QWidget* w) {
    auto* editor = qobject_cast<TAreaEditor*>(w);
    QVERIFY(editor);
    // Modal to the options dialog only: the tray menu still answers.
    QCOMPARE(editor->windowModality(), Qt::WindowModal);
    editor->Echotag->setText(tag);
    editor->Path->setText(path);
    editor->SelectType(type);
    // Confirming ends the editor's nested event loop, which lets the click that opened it return
    // to the test.
    editor->OkButton->click();
  };
}

// Exactly one row must carry the text. With none or two, QCOMPARE returns from here before first()
// is reached, and the selection stays as it was.
void SelectItem(QListWidget* box, const QString& text) {
  const auto items = box->findItems(text, Qt::MatchExactly);
  QCOMPARE(items.size(), 1);
  box->setCurrentItem(items.first());
}

}  // namespace

class TOptionsFormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void LayoutAndRanges();
  void IntervalTexts_data();
  void IntervalTexts();
  void SizeTexts();
  void IntervalScale();
  void UntouchedValuesAreSavedAsRead_data();
  void UntouchedValuesAreSavedAsRead();
  void AddEditRemove();
  void EditAndRemoveWithoutSelectionDoNothing();
  void RemoveLeavesNothingSelected();
  void FirstDownSelectsTheFirstArea();
  void EnterEditsWhileListHasFocus();
  void EnterElsewhereActsAsOk();
  void EscKeepsChangesAndWrites();
  void CloseBoxWrites();
  void AboutLineTurnsBold();
  void ImportAddsTheNewAreas();
  void ImportNamesRefusedLinesAsTextAndNoAreasIsAnError();
  void ASaveKeepsWhatAnotherProgramSavedMeanwhile();

 private:
  TFakeScreen screen_;
  // Created in initTestCase, not with the object, because constructing it changes the current
  // directory of the whole process.
  std::unique_ptr<TWorkFolder> work_;
};

void TOptionsFormTest::initTestCase() {
  SetScreen(&screen_);
  // The core reads and writes zeb.ctl in the current directory, so the temporary folder is entered
  // before InitCommon runs.
  work_ = std::make_unique<TWorkFolder>();
  InitCommon();
}

// Runs before each test and each data row. With zeb.ctl removed, HasCtl() tells whether this test
// saved anything. The errors recorded by screen_ are not cleared, so a test that expects one
// compares with the number before.
void TOptionsFormTest::init() {
  ResetCore();
  work_->RemoveCtl();
}

void TOptionsFormTest::LayoutAndRanges() {
  TOptionsForm form;
  QCOMPARE(form.windowTitle(), QString("Options"));
  QCOMPARE(form.size(), QSize(431, 245));
  QVERIFY(form.windowFlags().testFlag(Qt::Tool));
  // A title and a close box only: no minimise or maximise button asked for.
  QVERIFY(form.windowFlags().testFlag(Qt::CustomizeWindowHint));
  QVERIFY(form.windowFlags().testFlag(Qt::WindowTitleHint));
  QVERIFY(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!form.windowFlags().testAnyFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
  struct TRange {
    QSlider* bar;
    int min, max, page, tick;
    Qt::Orientation orientation;
  };
  for (const TRange& r : {TRange{form.IntervalBar, 0, 132, 6, 10, Qt::Horizontal},
                          TRange{form.PopupWidthBar, 25, 400, 30, 25, Qt::Vertical},
                          TRange{form.PopupHeightBar, 25, 400, 30, 25, Qt::Vertical}}) {
    QCOMPARE(r.bar->minimum(), r.min);
    QCOMPARE(r.bar->maximum(), r.max);
    QCOMPARE(r.bar->singleStep(), 1);
    QCOMPARE(r.bar->pageStep(), r.page);
    QCOMPARE(r.bar->tickInterval(), r.tick);
    QCOMPARE(r.bar->orientation(), r.orientation);
  }
  QCOMPARE(form.Label1->buddy(), static_cast<QWidget*>(form.AreasBox));
  QCOMPARE(form.Label2->buddy(), static_cast<QWidget*>(form.IntervalBar));
  QVERIFY(form.OkButton->isDefault());
  QVERIFY(form.AreasBox->isSortingEnabled());
  // Tab order from the list through the buttons and bars to Ok.
  QList<QWidget*> chain;
  QWidget* w = form.AreasBox;
  for (int i = 0; i < 9; ++i, w = w->nextInFocusChain()) {
    while (w->focusPolicy() == Qt::NoFocus || !w->isEnabled()) w = w->nextInFocusChain();
    chain << w;
  }
  QStringList names;
  for (QWidget* c : chain) names << c->objectName();
  QCOMPARE(names, (QStringList{"AreasBox", "AddButton", "ImportButton", "IntervalBar", "PopupWidthBar",
                               "PopupHeightBar", "OkButton", "AreasBox", "AddButton"}));
  QCOMPARE(form.ImportButton->geometry(), QRect(260, 200, 91, 25));
  QCOMPARE(form.ImportButton->text(), QString("&Import..."));
}

void TOptionsFormTest::IntervalTexts_data() {
  QTest::addColumn<int>("seconds");
  QTest::addColumn<QString>("text");
  QTest::newRow("10") << 10 << "10 sec";
  QTest::newRow("60") << 60 << "1 min ";
  QTest::newRow("90") << 90 << "1 min 30 sec";
  QTest::newRow("600") << 600 << "10 min ";
  QTest::newRow("59") << 59 << "59 sec";
  QTest::newRow("3600") << 3600 << "1 h ";
  QTest::newRow("5430") << 5430 << "1 h 30 min 30 sec";
  QTest::newRow("86400") << 86400 << "24 h ";
}

void TOptionsFormTest::IntervalTexts() {
  QFETCH(int, seconds);
  QFETCH(QString, text);
  QCOMPARE(TOptionsForm::IntervalCaption(seconds), text);
}

// Moving the bar sets the interval its text shows, along a scale that
// keeps short intervals easy to set and reaches a day.
void TOptionsFormTest::IntervalScale() {
  TOptionsForm form;
  struct TStep {
    int position;
    int seconds;
  };
  for (const TStep& step : {TStep{0, 10}, TStep{8, 90}, TStep{59, 600}, TStep{60, 660}, TStep{109, 3600},
                            TStep{110, 7200}, TStep{132, 86400}}) {
    form.IntervalBar->setValue(step.position);
    QCOMPARE(Core().Settings.Get().CheckingInterval, step.seconds);
    QCOMPARE(form.IntervalText->text(), TOptionsForm::IntervalCaption(step.seconds));
    QCOMPARE(TOptionsForm::IntervalPosition(step.seconds), step.position);
  }
  // Every step is longer than the one before, so the keys walk it in order.
  for (int p = 1; p <= form.IntervalBar->maximum(); ++p)
    QVERIFY(TOptionsForm::IntervalAt(p) > TOptionsForm::IntervalAt(p - 1));
  form.IntervalBar->setValue(0);
  form.IntervalBar->setFocus();
  QTest::keyClick(form.IntervalBar, Qt::Key_End);
  QCOMPARE(Core().Settings.Get().CheckingInterval, 86400);
  QTest::keyClick(form.IntervalBar, Qt::Key_Left);
  QCOMPARE(Core().Settings.Get().CheckingInterval, 82800);
  QCOMPARE(form.IntervalText->text(), QString("23 h "));
  // Between two steps a value stands on the lower one; past a day on the
  // last.
  QCOMPARE(TOptionsForm::IntervalPosition(5000), 109);
  QCOMPARE(TOptionsForm::IntervalPosition(605), 59);
  QCOMPARE(TOptionsForm::IntervalPosition(999999), 132);
}

void TOptionsFormTest::SizeTexts() {
  TOptionsForm form;  // opens with the defaults 220 x 150
  QCOMPARE(form.PopupWidthText->text(), QString("width: 220pix"));
  QCOMPARE(form.PopupHeightText->text(), QString("height: 150pix"));
  QCOMPARE(form.IntervalText->text(), QString("1 min "));
  form.PopupWidthBar->setValue(25);
  form.PopupHeightBar->setValue(400);
  QCOMPARE(form.PopupWidthText->text(), QString("width: 25pix"));
  QCOMPARE(form.PopupHeightText->text(), QString("height: 400pix"));
  QCOMPARE(Core().Settings.Get().PopupBoxWidth, 25);
  QCOMPARE(Core().Settings.Get().PopupBoxHeight, 400);
}

// Values the bars do not move are saved as they were read, whatever they
// are: on the scale, between its steps or past its ends.
void TOptionsFormTest::UntouchedValuesAreSavedAsRead_data() {
  QTest::addColumn<int>("interval");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<QString>("text");
  QTest::newRow("an hour") << 3600 << 220 << 150 << "1 h ";
  QTest::newRow("a day") << 86400 << 220 << 150 << "24 h ";
  QTest::newRow("between steps, sizes past the bars") << 5000 << 600 << 401 << "1 h 23 min 20 sec";
  QTest::newRow("past a day") << 100000 << 25 << 400 << "27 h 46 min 40 sec";
}

void TOptionsFormTest::UntouchedValuesAreSavedAsRead() {
  QFETCH(int, interval);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(QString, text);
  Core().Settings.Change([&](TSettings& s) {
    s.CheckingInterval = interval;
    s.PopupBoxWidth = width;
    s.PopupBoxHeight = height;
  });
  for (int round = 0; round < 2; ++round) {
    TOptionsForm form;
    QCOMPARE(form.IntervalText->text(), text);
    QCOMPARE(form.PopupWidthText->text(), "width: " + QString::number(width) + "pix");
    QCOMPARE(form.PopupHeightText->text(), "height: " + QString::number(height) + "pix");
    QCOMPARE(form.IntervalBar->value(), TOptionsForm::IntervalPosition(interval));
    QCOMPARE(form.PopupWidthBar->value(), std::clamp(width, 25, 400));
    TModalAnswerer answerer{[&](QWidget*) { form.OkButton->click(); }};
    form.exec();
    QCOMPARE(answerer.Answered(), 1);
    QCOMPARE(Core().Settings.Get().CheckingInterval, interval);
    QCOMPARE(Core().Settings.Get().PopupBoxWidth, width);
    QCOMPARE(Core().Settings.Get().PopupBoxHeight, height);
    const QByteArray ctl = work_->ReadCtl();
    const QByteArray head = "CheckingInterval " + QByteArray::number(interval) + "\r\nPopupBoxWidth " +
                            QByteArray::number(width) + "\r\nPopupBoxHeight " + QByteArray::number(height) + "\r\n";
    QVERIFY2(ctl.startsWith(head), ctl.constData());
  }
  // Moving a bar then sets what it shows.
  TOptionsForm form;
  form.PopupWidthBar->setValue(300);
  QCOMPARE(Core().Settings.Get().PopupBoxWidth, 300);
  QCOMPARE(Core().Settings.Get().PopupBoxHeight, height);
}

// The form itself is never run with exec(). Each click on Add or Edit blocks in the editor's own
// event loop until the answerer has dealt with it, so the results can be checked on the next line.
void TOptionsFormTest::AddEditRemove() {
  TOptionsForm form;
  QVERIFY(!form.EditButton->isEnabled());
  QVERIFY(!form.RemoveButton->isEnabled());
  QVERIFY(form.AddButton->isEnabled());

  // Added in this order, the box sorts them; the list keeps insertion order.
  const struct {
    const char* tag;
    const char* path;
    TBaseType type;
  } adds[] = {{"MY.AREA", "/b/my", btSquish}, {"ALPHA", "/b/alpha", btJam}, {"fido.local", "/b/fl", btMSG}};
  for (const auto& a : adds) {
    // A new answerer for each click: its single handler covers the editor, and a further dialog
    // would be rejected and listed in Failures.
    TModalAnswerer answerer{FillEditor(a.tag, a.path, a.type)};
    QTest::mouseClick(form.AddButton, Qt::LeftButton);
    QVERIFY(answerer.Failures.isEmpty());
    QCOMPARE(answerer.Answered(), 1);
    QVERIFY(form.EditButton->isEnabled());
    QVERIFY(form.RemoveButton->isEnabled());
    QCOMPARE(form.AreasBox->selectedItems().size(), 1);
    QCOMPARE(form.AreasBox->selectedItems().first()->text(), QString(a.tag));
    // Saved at once, without closing the dialog.
    QVERIFY(work_->ReadCtl().contains(QByteArray("Area ") + a.tag + "\r\nPath " + a.path + "\r\n"));
  }
  // The sorting ignores case: by character codes "fido.local" would come after "MY.AREA".
  QCOMPARE(BoxTexts(form.AreasBox), (QStringList{"ALPHA", "fido.local", "MY.AREA"}));
  // ALPHA is row 0 in the box but index 1 in the list, so a row number cannot serve as an index
  // into Areas.
  QCOMPARE(AreaKeys(), (QStringList{"MY.AREA", "ALPHA", "fido.local"}));
  QCOMPARE(Areas.At(1).BaseType, btJam);

  // A cancelled Add changes nothing.
  {
    TModalAnswerer answerer{[](QWidget* w) { static_cast<QDialog*>(w)->reject(); }};
    QTest::mouseClick(form.AddButton, Qt::LeftButton);
    QCOMPARE(answerer.Answered(), 1);
    QCOMPARE(Areas.Count(), 3);
  }

  // Editing ALPHA into ZULU moves the item to its new sorted place; the area
  // keeps its place in the list and its count.
  Areas.At(1).NewCount = 7;
  SelectItem(form.AreasBox, "ALPHA");
  {
    // The editor opens filled with the selected area. Only tag and type are changed here, so the
    // path has to come through from what the editor was given.
    TModalAnswerer answerer{[](QWidget* w) {
      auto* editor = qobject_cast<TAreaEditor*>(w);
      QVERIFY(editor);
      QCOMPARE(editor->Echotag->text(), QString("ALPHA"));
      QCOMPARE(editor->Path->text(), QString("/b/alpha"));
      QVERIFY(editor->TypeJam->isChecked());
      editor->Echotag->setText("ZULU");
      editor->TypeMSG->setChecked(true);
      editor->OkButton->click();
    }};
    QTest::mouseClick(form.EditButton, Qt::LeftButton);
    QCOMPARE(answerer.Answered(), 1);
  }
  QCOMPARE(BoxTexts(form.AreasBox), (QStringList{"fido.local", "MY.AREA", "ZULU"}));
  QCOMPARE(form.AreasBox->selectedItems().first()->text(), QString("ZULU"));
  QCOMPARE(AreaKeys(), (QStringList{"MY.AREA", "ZULU", "fido.local"}));
  // The tag is held twice, as the key in the list and in the area itself; a rename has to change
  // both.
  QCOMPARE(Areas.At(1).Echotag, TStr255("ZULU"));
  QCOMPARE(Areas.At(1).BaseType, btMSG);
  QCOMPARE(Areas.At(1).NewCount, 7);
  QVERIFY(work_->ReadCtl().contains("Area ZULU\r\nPath /b/alpha\r\nType MSG\r\n"));
  // The search is case-sensitive, so the path /b/alpha, which is still in the file, does not
  // match.
  QVERIFY(!work_->ReadCtl().contains("ALPHA"));

  // Remove, no question asked.
  SelectItem(form.AreasBox, "MY.AREA");
  QTest::mouseClick(form.RemoveButton, Qt::LeftButton);
  QCOMPARE(BoxTexts(form.AreasBox), (QStringList{"fido.local", "ZULU"}));
  QCOMPARE(AreaKeys(), (QStringList{"ZULU", "fido.local"}));
  QVERIFY(!work_->ReadCtl().contains("MY.AREA"));
  // A removal leaves nothing selected, so each area is picked anew. After the last one the two
  // buttons must be disabled again.
  for (const char* tag : {"ZULU", "fido.local"}) {
    SelectItem(form.AreasBox, tag);
    QTest::mouseClick(form.RemoveButton, Qt::LeftButton);
  }
  QCOMPARE(Areas.Count(), 0);
  QVERIFY(!form.EditButton->isEnabled());
  QVERIFY(!form.RemoveButton->isEnabled());
  QVERIFY(!work_->ReadCtl().contains("Area "));
  QVERIFY(screen_.Errors().empty());
}

void TOptionsFormTest::EditAndRemoveWithoutSelectionDoNothing() {
  // Put straight into the core's list, which writes no file; a zeb.ctl at the end could only come
  // from the two clicks.
  AddArea("ONE", 0);
  TOptionsForm form;
  QVERIFY(form.AreasBox->selectedItems().isEmpty());
  QVERIFY(form.EditButton->isEnabled());  // enabled whenever there are areas
  // Without handlers every modal dialog is a failure, and it is rejected, so a stray editor cannot
  // hang the test.
  TModalAnswerer answerer{};
  QTest::mouseClick(form.EditButton, Qt::LeftButton);
  QTest::mouseClick(form.RemoveButton, Qt::LeftButton);
  // About five ticks of the answerer, time enough to notice a dialog that opens only after the
  // clicks have returned.
  QTest::qWait(100);
  QVERIFY(answerer.Failures.isEmpty());
  QCOMPARE(Areas.Count(), 1);
  QVERIFY(!work_->HasCtl());
}

// After a removal no item is chosen: neither a second Remove (button or
// Alt+R) nor Enter acts on an area nobody picked.
void TOptionsFormTest::RemoveLeavesNothingSelected() {
  for (const char* tag : {"A.ONE", "B.TWO", "C.THREE"}) AddArea(tag, 0);
  TOptionsForm form;
  TModalAnswerer answerer{[&](QWidget*) {
    // A failing QCOMPARE returns from this handler only. Without the guard the dialog would then
    // stay open, as the answerer handles each dialog once, and exec() would never return.
    const auto close = qScopeGuard([&] { form.OkButton->click(); });
    SelectItem(form.AreasBox, "A.ONE");
    form.AreasBox->setFocus();
    QTest::mouseClick(form.RemoveButton, Qt::LeftButton);
    QCOMPARE(AreaKeys(), (QStringList{"B.TWO", "C.THREE"}));
    QVERIFY(form.AreasBox->selectedItems().isEmpty());
    // The current item is checked as well as the selection, because a list view by itself moves
    // the current item to a neighbour when its row is removed, and keys act from there.
    QCOMPARE(form.AreasBox->currentItem(), static_cast<QListWidgetItem*>(nullptr));
    QTest::mouseClick(form.RemoveButton, Qt::LeftButton);
    // The click on Remove may have taken the focus, and Enter stands for Edit only while the list
    // has it.
    form.AreasBox->setFocus();
    // An editor opened here would find no handler left and be recorded in Failures, which is
    // checked after exec().
    QTest::keyClick(form.AreasBox, Qt::Key_Return);  // would open the editor
    QCOMPARE(AreaKeys(), (QStringList{"B.TWO", "C.THREE"}));
    // The next Down chooses the first area again.
    QTest::keyClick(form.AreasBox, Qt::Key_Down);
    QCOMPARE(form.AreasBox->selectedItems().size(), 1);
    QCOMPARE(form.AreasBox->selectedItems().first()->text(), QString("B.TWO"));
  }};
  form.exec();
  QVERIFY2(answerer.Failures.isEmpty(), qPrintable(answerer.Failures.join("; ")));
  QCOMPARE(answerer.Answered(), 1);
}

void TOptionsFormTest::FirstDownSelectsTheFirstArea() {
  // Added out of order, so that the first area in the box, ALPHA, is not the first in the list,
  // ZULU.
  for (const char* tag : {"ZULU", "ALPHA", "MIKE"}) AddArea(tag, 0);
  TOptionsForm form;
  QStringList picked;
  TModalAnswerer answerer{[&](QWidget*) {
    const auto close = qScopeGuard([&] { form.OkButton->click(); });
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.AreasBox));
    QVERIFY(form.AreasBox->selectedItems().isEmpty());
    // The first Down must select row 0 and the second move to row 1. If the list had made row 0
    // current on getting the focus, the first Down would already give MIKE.
    for (int i = 0; i < 2; ++i) {
      QTest::keyClick(form.AreasBox, Qt::Key_Down);
      const auto selected = form.AreasBox->selectedItems();
      // An empty selection is noted as an empty string, so that it shows in the comparison after
      // exec() rather than crashing here.
      picked << (selected.isEmpty() ? QString() : selected.first()->text());
    }
  }};
  form.exec();
  QCOMPARE(answerer.Answered(), 1);
  QCOMPARE(picked, (QStringList{"ALPHA", "MIKE"}));
}

void TOptionsFormTest::EnterEditsWhileListHasFocus() {
  AddArea("ONE", 0, btJam, "/one");
  AddArea("TWO", 0, btMSG, "/two");
  TOptionsForm form;
  QString editedTag;
  // The flags start with the values that fail the test, so a handler that never ran cannot pass
  // for a good result.
  bool okDefaultWhileListFocused = true;
  bool editDefaultWhileListFocused = false;
  bool okDefaultAfterLeaving = false;
  TModalAnswerer answerer{[&](QWidget*) {
                            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.AreasBox));
                            SelectItem(form.AreasBox, "TWO");
                            okDefaultWhileListFocused = form.OkButton->isDefault();
                            editDefaultWhileListFocused = form.EditButton->isDefault();
                            // Opens the editor and blocks until it closes. The second handler runs
                            // inside this call, while the first is still under way, which works
                            // because the answerer starts its next timer before it calls a
                            // handler.
                            QTest::keyClick(form.AreasBox, Qt::Key_Return);
                            // The editor has come and gone; the focus is back in the list.
                            form.IntervalBar->setFocus();
                            okDefaultAfterLeaving = form.OkButton->isDefault() && !form.EditButton->isDefault();
                            form.OkButton->click();
                          },
                          [&](QWidget* w) {
                            auto* editor = qobject_cast<TAreaEditor*>(w);
                            QVERIFY(editor);
                            // TWO is not the first area, so this shows that the editor was opened
                            // for the selected one.
                            editedTag = editor->Echotag->text();
                            editor->reject();
                          }};
  form.exec();
  QVERIFY2(answerer.Failures.isEmpty(), qPrintable(answerer.Failures.join("; ")));
  QCOMPARE(answerer.Answered(), 2);
  QVERIFY(!okDefaultWhileListFocused);
  QVERIFY(editDefaultWhileListFocused);
  QCOMPARE(editedTag, QString("TWO"));
  QVERIFY(okDefaultAfterLeaving);
}

void TOptionsFormTest::EnterElsewhereActsAsOk() {
  TOptionsForm form;
  TModalAnswerer answerer{[&](QWidget*) {
    form.IntervalBar->setFocus();
    // The slider makes no use of Return, so the key goes on to the dialog, which presses its
    // default button.
    QTest::keyClick(form.IntervalBar, Qt::Key_Return);
  }};
  form.exec();
  QCOMPARE(answerer.Answered(), 1);
  QVERIFY(answerer.Failures.isEmpty());
  QVERIFY(!form.isVisible());
  QVERIFY(work_->HasCtl());
}

void TOptionsFormTest::EscKeepsChangesAndWrites() {
  AddArea("KEPT", 0);
  TOptionsForm form;
  TModalAnswerer answerer{[&](QWidget*) {
    form.IntervalBar->setValue(TOptionsForm::IntervalPosition(90));
    form.PopupHeightBar->setValue(200);
    QTest::keyClick(&form, Qt::Key_Escape);
  }};
  form.exec();
  QCOMPARE(answerer.Answered(), 1);
  QCOMPARE(Core().Settings.Get().CheckingInterval, 90);
  QCOMPARE(Core().Settings.Get().PopupBoxHeight, 200);
  const QByteArray ctl = work_->ReadCtl();
  QVERIFY2(ctl.startsWith("CheckingInterval 90\r\nPopupBoxWidth 220\r\nPopupBoxHeight 200\r\n\r\nArea KEPT\r\n"),
           ctl.constData());
}

void TOptionsFormTest::CloseBoxWrites() {
  TOptionsForm form;
  // The third way out besides Ok and Esc, and it has to save like them.
  TModalAnswerer answerer{[&](QWidget*) { form.close(); }};
  form.exec();
  QCOMPARE(answerer.Answered(), 1);
  QVERIFY(work_->HasCtl());
}

void TOptionsFormTest::AboutLineTurnsBold() {
  TOptionsForm form;
  QVERIFY(!form.urler->text().isEmpty());
  QVERIFY(!form.urler->font().bold());
  // The events are made by hand, so the test does not depend on where the mouse pointer is.
  // sendEvent delivers them before it returns, so the font can be checked at once.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(form.urler, &enter);
  QVERIFY(form.urler->font().bold());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(form.urler, &leave);
  QVERIFY(!form.urler->font().bold());
}

// Import: the file dialog starts on the default fidoconfig, one question
// with the counts, Yes adds the new areas and saves, No changes nothing, a
// file that cannot be read is an error box.
void TOptionsFormTest::ImportAddsTheNewAreas() {
  const QString base = work_->Path();
  QFile config(base + "/fido.config");
  QVERIFY(config.open(QIODevice::WriteOnly));
  config.write(("Sysop Joe Point\n"
                "EchoArea OLD " +
                base +
                "/old -b Squish\n"
                "EchoArea LINUX.DEVELOP.GER " +
                base +
                "/linux.develop.ger -b Jam\n"
                "EchoArea PASS passthrough\n"
                "NetmailArea NETMAIL " +
                base + "/netmail -b Msg\n")
                   .toLocal8Bit());
  config.close();
  qputenv("FIDOCONFIG", config.fileName().toLocal8Bit());
  AddArea("OLD", 0, btSquish, qPrintable(base + "/old.sqd"));

  TOptionsForm form;
  const QString question(base + "/fido.config read as fidoconfig; relative paths count from " + base +
                         ".\nUserName Joe Point will be taken from the sysop line.\n\n"
                         "4 areas found: 2 new (2 not created by the tosser yet), 1 already watched, 1 not watched: "
                         "passthrough. Add the 2 new areas?");
  auto pickDefault = [&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    QVERIFY(dialog);
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(base).canonicalPath());
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    QCOMPARE(edit->text(), QString("fido.config"));
    static_cast<QDialog*>(dialog)->accept();
  };
  auto answer = [&](QMessageBox::StandardButton button) {
    return [=](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      QCOMPARE(box->text(), question);
      QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
      box->button(button)->click();
    };
  };
  {
    TModalAnswerer answerer{pickDefault, answer(QMessageBox::No)};
    QTest::mouseClick(form.ImportButton, Qt::LeftButton);
    QCOMPARE(answerer.Answered(), 2);
    QVERIFY(answerer.Failures.isEmpty());
    QCOMPARE(Areas.Count(), 1);
    QVERIFY(!work_->HasCtl());
  }
  {
    TModalAnswerer answerer{pickDefault, answer(QMessageBox::Yes)};
    QTest::mouseClick(form.ImportButton, Qt::LeftButton);
    QCOMPARE(answerer.Answered(), 2);
    QVERIFY(answerer.Failures.isEmpty());
  }
  QCOMPARE(BoxTexts(form.AreasBox), (QStringList{"LINUX.DEVELOP.GER", "NETMAIL", "OLD"}));
  QCOMPARE(AreaKeys(), (QStringList{"OLD", "LINUX.DEVELOP.GER", "NETMAIL"}));
  QVERIFY(form.EditButton->isEnabled());
  const QByteArray ctl = work_->ReadCtl();
  QVERIFY2(ctl.contains("PopupBoxHeight 150\r\nUserName Joe Point\r\n\r\nArea OLD\r\n"), ctl.constData());
  QVERIFY(ctl.contains(
      ("Area LINUX.DEVELOP.GER\r\nPath " + base + "/linux.develop.ger.jhr\r\nType Jam\r\n").toLocal8Bit()));
  QVERIFY(ctl.contains(("Area NETMAIL\r\nPath " + base + "/netmail/\r\nType MSG\r\n").toLocal8Bit()));

  // A file that cannot be read.
  QVERIFY(QFile::setPermissions(config.fileName(), QFileDevice::Permissions()));
  const bool unreadable = !QFile(config.fileName()).open(QIODevice::ReadOnly);
  if (unreadable) {
    const size_t before = screen_.Errors().size();
    TModalAnswerer answerer{pickDefault};
    QTest::mouseClick(form.ImportButton, Qt::LeftButton);
    QCOMPARE(answerer.Answered(), 1);
    QCOMPARE(screen_.Errors().size(), before + 1);
    QCOMPARE(QString::fromStdString(screen_.Errors().back()),
             "cannot read " + QFileInfo(config.fileName()).absoluteFilePath() + ": Permission denied");
  }
  QFile::setPermissions(config.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  qunsetenv("FIDOCONFIG");
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Core().Settings.Change([](TSettings& s) { s.User = TLastReadUser(); });
  }
}

// The question names the lines the tosser refuses, as plain text however
// they look; relative paths count from the configuration's folder; a file
// without areas ends in an error box, not a question.
void TOptionsFormTest::ImportNamesRefusedLinesAsTextAndNoAreasIsAnError() {
  const QString base = work_->Path();
  QFile config(base + "/fido.config");
  QVERIFY(config.open(QIODevice::WriteOnly));
  config.write("EchoArea REL msgb/rel <b>bold<b> -b Jam\n");
  config.close();
  qputenv("FIDOCONFIG", config.fileName().toLocal8Bit());
  const QString file = QFileInfo(config.fileName()).absoluteFilePath();
  TOptionsForm form;
  auto pickDefault = [](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    QVERIFY(dialog);
    static_cast<QDialog*>(dialog)->accept();
  };
  {
    TModalAnswerer answerer{
        pickDefault, [&](QWidget* w) {
          auto* box = qobject_cast<QMessageBox*>(w);
          QVERIFY(box);
          QCOMPARE(box->textFormat(), Qt::PlainText);
          QCOMPARE(box->text(), file + " read as fidoconfig; relative paths count from " +
                                    QFileInfo(file).absolutePath() + ".\nThe tosser refuses 1 line(s) of it:\n" + file +
                                    " line 1: hpt refuses this line: the word <b>bold<b> is no option\n\n"
                                    "1 areas found: 1 new (1 not created by the tosser yet), 0 already "
                                    "watched. Add the 1 new areas?");
          box->button(QMessageBox::Yes)->click();
        }};
    QTest::mouseClick(form.ImportButton, Qt::LeftButton);
    QCOMPARE(answerer.Answered(), 2);
    QVERIFY2(answerer.Failures.isEmpty(), qPrintable(answerer.Failures.join("; ")));
  }
  QVERIFY(work_->ReadCtl().contains(("Path " + QFileInfo(file).absolutePath() + "/msgb/rel.jhr\r\n").toLocal8Bit()));

  QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
  config.write("# nothing but a comment\nSysop Joe\n");
  config.close();
  const size_t before = screen_.Errors().size();
  {
    TModalAnswerer answerer{pickDefault};
    QTest::mouseClick(form.ImportButton, Qt::LeftButton);
    QCOMPARE(answerer.Answered(), 1);
  }
  QCOMPARE(screen_.Errors().size(), before + 1);
  QCOMPARE(QString::fromStdString(screen_.Errors().back()), "no areas found in " + file);
  qunsetenv("FIDOCONFIG");
}

// zebimport (or a hand edit) saves zeb.ctl while the dialog is open: the
// dialog's next save keeps that area, and the list shows it at once.
void TOptionsFormTest::ASaveKeepsWhatAnotherProgramSavedMeanwhile() {
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    // Earlier tests have saved under the same path in this process, so what the core remembers of
    // that file is dropped first.
    ForgetConfigStamp();
  }
  for (const char* tag : {"A.ONE", "B.TWO"}) AddArea(tag, 0);
  TOptionsForm form;
  TModalAnswerer answerer{[&](QWidget*) {
    const auto close = qScopeGuard([&] { form.OkButton->click(); });
    QFile ctl(work_->Path() + "/zeb.ctl");
    QVERIFY(ctl.open(QIODevice::WriteOnly));
    // The file names only ELSEWHERE, neither A.ONE nor B.TWO. The save after the removal must add
    // ELSEWHERE, keep B.TWO although the file lacks it, and not bring back A.ONE.
    ctl.write("Area ELSEWHERE\r\nPath /elsewhere\r\nType Jam\r\n");
    ctl.close();
    SelectItem(form.AreasBox, "A.ONE");
    QTest::mouseClick(form.RemoveButton, Qt::LeftButton);
    QCOMPARE(BoxTexts(form.AreasBox), (QStringList{"B.TWO", "ELSEWHERE"}));
    QCOMPARE(AreaKeys(), (QStringList{"B.TWO", "ELSEWHERE"}));
    // The list holds the areas as they are now.
    SelectItem(form.AreasBox, "ELSEWHERE");
    // The file now comes from the dialog's own save and still lists ELSEWHERE; this removal must
    // not be undone by taking the area from there again.
    QTest::mouseClick(form.RemoveButton, Qt::LeftButton);
    QCOMPARE(AreaKeys(), QStringList{"B.TWO"});
  }};
  form.exec();
  QVERIFY2(answerer.Failures.isEmpty(), qPrintable(answerer.Failures.join("; ")));
  QCOMPARE(answerer.Answered(), 1);
  const QByteArray saved = work_->ReadCtl();
  QVERIFY(saved.contains("Area B.TWO\r\n"));
  // Clicking Ok saved once more after the removal, and ELSEWHERE has to stay out of that save too.
  QVERIFY(!saved.contains("ELSEWHERE"));
  QVERIFY(!saved.contains("A.ONE"));
}

// The class with Q_OBJECT is defined in this source file, so the code moc generates for it is
// included at the end, after the definition.
QTEST_MAIN(TOptionsFormTest)
#include "zeb1_test.moc"
