// The area editor: its fields for Add and Edit, the two validation
// messages with their focus, Esc, the tab order, and the file dialog per
// base type.
#include "ui/zeb2.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "guitest.h"

// Drives a TAreaEditor through its own widgets and checks what a user would get: field texts,
// focus, dialog results and the chosen path. Tests that open something modal build a
// TModalAnswerer first, since its lambdas must be in place before exec() or the Browse click
// starts; they act on the open window and leave what they saw in locals captured by reference. A
// QVERIFY that fails inside a lambda returns from that lambda only, which is why tests look at
// Failures, Answered() or Pending() afterwards. A slot ending in _data fills the table for the
// slot of the same name, which Qt Test then runs once per row.
class TAreaEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void NewEditorIsEmptyWithSquish();
  void LoadAreaShowsValuesAndType_data();
  void LoadAreaShowsValuesAndType();
  void OkValidation_data();
  void OkValidation();
  void EscCancelsAfterEdits();
  void BrowserFollowsType_data();
  void BrowserFollowsType();
  void BrowsePicksFileWithoutChangingDirectory();
  void BrowseCancelKeepsPath();
  void BrowseFindsABareNameInAnyCase_data();
  void BrowseFindsABareNameInAnyCase();
  void TabOrderWhateverTypeIsSelected_data();
  void TabOrderWhateverTypeIsSelected();
  void LongTextsAreCutToWholeCharacters();
};

void TAreaEditorTest::NewEditorIsEmptyWithSquish() {
  TAreaEditor editor;
  // All three fields are made dirty first; on an untouched editor the checks below could pass even
  // if ClearFields did nothing.
  editor.Echotag->setText("X");
  editor.TypeMSG->setChecked(true);
  editor.Path->setText("/p");
  editor.ClearFields();
  QVERIFY(editor.Echotag->text().isEmpty());
  QVERIFY(editor.Path->text().isEmpty());
  QVERIFY(editor.TypeSquish->isChecked());
  QVERIFY(!editor.TypeJam->isChecked() && !editor.TypeMSG->isChecked());
  QCOMPARE(editor.SelectedType(), btSquish);
  QCOMPARE(editor.windowTitle(), QString("Area"));
  QCOMPARE(editor.size(), QSize(350, 170));
  QVERIFY(editor.windowFlags().testFlag(Qt::Tool));  // no taskbar button
  // A title and a close box only.
  QVERIFY(editor.windowFlags().testFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint));
  // testAnyFlags is true if even one of these bits is set, so a lone minimize, maximize or help
  // button fails the test. The check above uses testFlags, which wants all its bits together.
  QVERIFY(!editor.windowFlags().testAnyFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
}

void TAreaEditorTest::LoadAreaShowsValuesAndType_data() {
  // The base type travels as an int, which the test table can hold without registering the enum,
  // and is cast back when the row is used.
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("checked");
  QTest::newRow("squish") << int(btSquish) << "TypeSquish";
  QTest::newRow("jam") << int(btJam) << "TypeJam";
  QTest::newRow("msg") << int(btMSG) << "TypeMSG";
}

void TAreaEditorTest::LoadAreaShowsValuesAndType() {
  QFETCH(int, type);
  QFETCH(QString, checked);
  TAreaEditor editor;
  // The space in the path is deliberate test data: the path must reach the field whole.
  TArea area(TStr255("MY.AREA"), static_cast<TBaseType>(type), TStr255("/var/spool/ftn/my area"));
  editor.LoadArea(area);
  QCOMPARE(editor.Echotag->text(), QString("MY.AREA"));
  QCOMPARE(editor.Path->text(), QString("/var/spool/ftn/my area"));
  QCOMPARE(editor.SelectedType(), static_cast<TBaseType>(type));
  // Counts the checked buttons as well as comparing names. The name check rejects a wrong button,
  // but with none checked it would never run; then the count stays 0 and the final comparison with
  // 1 fails.
  int on = 0;
  for (QRadioButton* b : {editor.TypeSquish, editor.TypeJam, editor.TypeMSG}) {
    if (b->isChecked()) {
      ++on;
      QCOMPARE(b->objectName(), checked);
    }
  }
  QCOMPARE(on, 1);
}

void TAreaEditorTest::OkValidation_data() {
  QTest::addColumn<QString>("echotag");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("message");  // empty: accepted
  QTest::addColumn<QString>("focus");
  // With both fields empty only the echotag is complained about, so this row fixes the order of
  // the two checks.
  QTest::newRow("both empty") << ""
                              << ""
                              << "You must specify the echotag."
                              << "Echotag";
  QTest::newRow("path empty") << "MY.AREA"
                              << ""
                              << "You must specify a pathname."
                              << "Path";
  QTest::newRow("echotag empty") << ""
                                 << "/p"
                                 << "You must specify the echotag."
                                 << "Echotag";
  // A single space counts as filled in: the editor accepts it without a message, so trimming the
  // fields before the check would break this row.
  QTest::newRow("blanks pass") << " "
                               << " "
                               << ""
                               << "";
  QTest::newRow("filled") << "MY.AREA"
                          << "/p/my"
                          << ""
                          << "";
}

void TAreaEditorTest::OkValidation() {
  QFETCH(QString, echotag);
  QFETCH(QString, path);
  QFETCH(QString, message);
  QFETCH(QString, focus);

  TAreaEditor* editor = new TAreaEditor;
  QStringList boxes;
  QString focusAfterBox;
  int result = -1;
  // The first lambda answers the editor, the second the message box. The box opens while the first
  // is still inside its keyClick, so the two run nested. In rows that are accepted the second is
  // never called and boxes stays empty.
  TModalAnswerer answerer{[&](QWidget* w) {
                            QCOMPARE(w, static_cast<QWidget*>(editor));
                            editor->Echotag->setText(echotag);
                            editor->Path->setText(path);
                            QTest::keyClick(editor, Qt::Key_Return);  // Ok is the default button
                            // Still visible means that Ok was refused. The focus is read now,
                            // after the box has closed, and the editor must then be rejected by
                            // hand or exec() would not return.
                            if (editor->isVisible()) {
                              QWidget* f = editor->focusWidget();
                              focusAfterBox = f ? f->objectName() : QString();
                              editor->reject();
                            }
                          },
                          [&](QWidget* w) {
                            auto* box = qobject_cast<QMessageBox*>(w);
                            QVERIFY(box);
                            // Title and text are joined so that one comparison covers both, for
                            // example "Error|You must specify a pathname."
                            boxes << box->windowTitle() + "|" + box->text();
                            QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
                            box->accept();
                          }};
  result = editor->exec();
  QVERIFY2(answerer.Failures.isEmpty(), qPrintable(answerer.Failures.join("; ")));
  if (message.isEmpty()) {
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(boxes.isEmpty());
  } else {
    // Rejected comes from the reject() in the lambda above; a refused Ok by itself leaves the
    // editor open.
    QCOMPARE(result, int(QDialog::Rejected));
    // Comparing the whole list also proves that there was exactly one box, even when both fields
    // are empty.
    QCOMPARE(boxes, QStringList{"Error|" + message});
    QCOMPARE(focusAfterBox, focus);
  }
  delete editor;
}

void TAreaEditorTest::EscCancelsAfterEdits() {
  TAreaEditor editor;
  TArea area(TStr255("A"), btJam, TStr255("/a"));
  editor.LoadArea(area);
  TModalAnswerer answerer{[&](QWidget*) {
    editor.Echotag->setText("CHANGED");
    editor.TypeMSG->setChecked(true);
    QTest::keyClick(&editor, Qt::Key_Escape);
  }};
  QCOMPARE(editor.exec(), int(QDialog::Rejected));
  QVERIFY(answerer.Failures.isEmpty());
  // Shows that the lambda with the edits and the Esc key really ran.
  QCOMPARE(answerer.Answered(), 1);
}

void TAreaEditorTest::BrowserFollowsType_data() {
  QTest::addColumn<QString>("radio");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<QString>("title");
  QTest::newRow("squish") << "TypeSquish"
                          << "Squish message base (*.SQD)"
                          << "sqd"
                          << "Browse for Squish message base";
  QTest::newRow("jam") << "TypeJam"
                       << "Jam message base (*.JDT)"
                       << "jdt"
                       << "Browse for Jam message base";
  QTest::newRow("msg") << "TypeMSG"
                       << "Fido/Opus message base (*.MSG)"
                       << "msg"
                       << "Browse for Fido/Opus message base";
}

void TAreaEditorTest::BrowserFollowsType() {
  QFETCH(QString, radio);
  QFETCH(QString, filter);
  QFETCH(QString, suffix);
  QFETCH(QString, title);
  TAreaEditor editor;
  editor.findChild<QRadioButton*>(radio)->setChecked(true);
  // The test owns the dialog. Being declared after the editor, it is destroyed before it, so it is
  // not deleted twice should the editor be its parent.
  std::unique_ptr<QFileDialog> browser(editor.MakeBrowser());
  QCOMPARE(browser->windowTitle(), title);
  QCOMPARE(browser->nameFilters(), QStringList{filter});
  QCOMPARE(browser->defaultSuffix(), suffix);
  QCOMPARE(browser->fileMode(), QFileDialog::ExistingFile);
  // Modal to the editor only, so the tray menu still answers.
  QCOMPARE(browser->windowModality(), Qt::WindowModal);
}

// The file dialog lists lower-case bases for the upper-case pattern, hands
// back the full path, and leaves the current directory (where zeb.ctl lives)
// alone.
void TAreaEditorTest::BrowsePicksFileWithoutChangingDirectory() {
  TWorkFolder work;
  QTemporaryDir bases;
  for (const char* name : {"area.jdt", "area.jhr", "other.sqd"}) {
    QFile f(bases.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  // Read after the work folder is set up, so the comparison at the end covers only what browsing
  // does.
  const QString cwd = QDir::currentPath();
  TAreaEditor editor;
  editor.TypeJam->setChecked(true);
  // start.jdt is never created: the dialog must take folder and name from the path even if the
  // file does not exist.
  editor.Path->setText(bases.filePath("start.jdt"));
  QStringList listed;
  TModalAnswerer answerer{[&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("Browse for Jam message base"));
    // Canonical paths on both sides, because the temporary folder may be reached through a
    // symbolic link.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(bases.path()).canonicalPath());
    // This is the object name of the name field in Qt's own file dialog. A native dialog has no
    // such child, and the next check would fail.
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    QCOMPARE(edit->text(), QString("start.jdt"));  // starts as the current path
    edit->setText("area.jdt");
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual, so the file dialog's own handling still runs.
    static_cast<QDialog*>(dialog)->accept();
  }};
  QTest::mouseClick(editor.BrowseButton, Qt::LeftButton);
  QVERIFY(answerer.Failures.isEmpty());
  QCOMPARE(answerer.Answered(), 1);
  QCOMPARE(QFileInfo(editor.Path->text()).canonicalFilePath(),
           QFileInfo(bases.filePath("area.jdt")).canonicalFilePath());
  // The canonical comparison above would also accept a relative path, so this is checked
  // separately.
  QVERIFY(QFileInfo(editor.Path->text()).isAbsolute());
  QCOMPARE(QDir::currentPath(), cwd);
}

void TAreaEditorTest::BrowseCancelKeepsPath() {
  TAreaEditor editor;
  editor.Path->setText("/some/where.sqd");
  TModalAnswerer answerer{[](QWidget* w) {
    QVERIFY(qobject_cast<QFileDialog*>(w));
    static_cast<QDialog*>(w)->reject();
  }};
  QTest::mouseClick(editor.BrowseButton, Qt::LeftButton);
  QCOMPARE(answerer.Answered(), 1);
  QCOMPARE(editor.Path->text(), QString("/some/where.sqd"));
}

// A name typed without its extension, or in another case than the file on
// disk, picks the existing file.
void TAreaEditorTest::BrowseFindsABareNameInAnyCase_data() {
  QTest::addColumn<QString>("radio");
  QTest::addColumn<QString>("onDisk");
  QTest::addColumn<QString>("typed");
  QTest::newRow("bare name, lower-case file") << "TypeSquish"
                                              << "general.sqd"
                                              << "general";
  QTest::newRow("bare name, upper-case file") << "TypeSquish"
                                              << "GENERAL.SQD"
                                              << "general";
  QTest::newRow("other case with extension") << "TypeSquish"
                                             << "general.sqd"
                                             << "General.SQD";
  QTest::newRow("jam bare name") << "TypeJam"
                                 << "Chat.jdt"
                                 << "chat";
  // An empty onDisk marks the row in which nothing matches and the error box is expected.
  QTest::newRow("no such file") << "TypeSquish"
                                << ""
                                << "nothing";
}

void TAreaEditorTest::BrowseFindsABareNameInAnyCase() {
  QFETCH(QString, radio);
  QFETCH(QString, onDisk);
  QFETCH(QString, typed);
  QTemporaryDir bases;
  for (const QString& name : {onDisk, QString("unrelated.sqd")}) {
    // An empty name would make filePath give the folder itself, which cannot be opened for
    // writing.
    if (name.isEmpty()) continue;
    QFile f(bases.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  TAreaEditor editor;
  editor.findChild<QRadioButton*>(radio)->setChecked(true);
  // No file "x" exists; it only makes the dialog start in the temporary folder and serves as the
  // value that must survive a failed search.
  editor.Path->setText(bases.filePath("x"));
  // Kept outside the lambda because the step for the error box needs the same dialog, to see that
  // it is still open and to close it.
  QFileDialog* browser = nullptr;
  QString notFound;
  TModalAnswerer answerer{[&](QWidget* w) {
    browser = qobject_cast<QFileDialog*>(w);
    QVERIFY(browser);
    auto* edit = browser->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    edit->setText(typed);
    static_cast<QDialog*>(browser)->accept();
  }};
  // A name that names nothing: an error box modal to the file dialog only,
  // which stays open.
  if (onDisk.isEmpty())
    answerer.Add([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      QCOMPARE(box->windowModality(), Qt::WindowModal);
      notFound = box->text();
      box->accept();
      QVERIFY(browser && browser->isVisible());
      browser->reject();
    });
  QTest::mouseClick(editor.BrowseButton, Qt::LeftButton);
  QVERIFY(answerer.Failures.isEmpty());
  // No step may be left over: in the "no such file" row this proves that the error box did appear.
  QCOMPARE(answerer.Pending(), 0);
  if (onDisk.isEmpty()) {
    // The message names the file with the type's extension added: "nothing" was typed,
    // "nothing.sqd" is reported.
    QCOMPARE(notFound, QString("nothing.sqd\nFile not found."));
    QCOMPARE(editor.Path->text(), bases.filePath("x"));
    return;
  }
  // The name must have the case found on disk, not the typed one: "General.SQD" has to come back
  // as "general.sqd".
  QCOMPARE(QFileInfo(editor.Path->text()).fileName(), onDisk);
  QVERIFY(QFileInfo::exists(editor.Path->text()));
}

// Echotag, the type buttons as one stop, Path, Browse, Ok, Cancel, and
// round again; the arrows move between the type buttons and select them.
void TAreaEditorTest::TabOrderWhateverTypeIsSelected_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("radio");
  QTest::newRow("squish") << int(btSquish) << "TypeSquish";
  QTest::newRow("jam") << int(btJam) << "TypeJam";
  QTest::newRow("msg") << int(btMSG) << "TypeMSG";
}

void TAreaEditorTest::TabOrderWhateverTypeIsSelected() {
  QFETCH(int, type);
  QFETCH(QString, radio);
  TAreaEditor editor;
  editor.SelectType(static_cast<TBaseType>(type));
  editor.show();
  editor.activateWindow();
  // Until the window is active QApplication::focusWidget() may be null, and the lines below
  // dereference it.
  QVERIFY(QTest::qWaitForWindowActive(&editor));
  editor.Echotag->setFocus();
  QStringList order{QApplication::focusWidget()->objectName()};
  // Six Tabs after the start make seven names, the last being Echotag again, which proves that the
  // order closes into a ring.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(order, (QStringList{"Echotag", radio, "Path", "BrowseButton", "OkButton", "CancelButton", "Echotag"}));

  // Back to the type buttons: Down moves on and selects, the next Tab
  // leaves the group from the newly selected one.
  QTest::keyClick(editor.Echotag, Qt::Key_Tab);
  QWidget* before = QApplication::focusWidget();
  // From MSG the test goes Up, so it does not depend on what Down does from that button.
  QTest::keyClick(before, type == btMSG ? Qt::Key_Up : Qt::Key_Down);
  QWidget* moved = QApplication::focusWidget();
  QVERIFY(moved != before);
  QVERIFY(qobject_cast<QRadioButton*>(moved)->isChecked());
  QVERIFY(editor.SelectedType() != static_cast<TBaseType>(type));
  QTest::keyClick(moved, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor.Path));
  // Going backwards must enter the group at the newly selected button, not at the one selected
  // when the editor opened.
  QTest::keyClick(editor.Path, Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), moved);
}

void TAreaEditorTest::LongTextsAreCutToWholeCharacters() {
  // 200 two-byte characters are 400 bytes in UTF-8; the stored form keeps
  // 127 whole characters (254 bytes) rather than half of the 128th.
  const QString wide(200, QChar(0x00e9));
  const TStr255 cut = ToStr255(wide);
  // In a locale without this character the conversion loses it, and the lengths below would mean
  // nothing.
  if (QString::fromLocal8Bit(wide.toLocal8Bit()) != wide) QSKIP("the locale cannot hold the test text");
  QVERIFY(cut.Length() <= 255);
  // In UTF-8 the length is 254, and half of it gives the 127 characters expected. A cut at 255
  // would also give 127 here, but the stored text would then end in half a character and the
  // comparison would fail.
  QCOMPARE(FromStr255(cut), wide.left(cut.Length() / 2));
  QCOMPARE(ToStr255("MY.AREA"), TStr255("MY.AREA"));
}

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file, not in a header.
QTEST_MAIN(TAreaEditorTest)
#include "zeb2_test.moc"
