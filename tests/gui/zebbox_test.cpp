// Text from files shown as text: the error boxes of a bad zeb.ctl, the
// first-start box of a dangling link, the tray's tooltip and the area
// editor's check of byte lengths. A box that took its text for markup would
// open the FIFO of <img src=...> and hang the test.
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <thread>

#include "core/zebnewmail.h"
#include "guitest.h"
#include "ui/zeb2.h"
#include "ui/zebtray.h"

class TBoxTest final : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ResetCommonState();
    work_ = std::make_unique<TWorkFolder>();
    QVERIFY(mkfifo("pipe", 0600) == 0);
  }
  void cleanup() {
    SetScreen(nullptr);
    ResetCommonState();
    work_.reset();
  }
  void ErrorBoxesShowMarkupAndControlBytesAsText_data();
  void ErrorBoxesShowMarkupAndControlBytesAsText();
  void TheFirstRunBoxShowsADanglingLinkAsText();
  void TheToolTipIsPlainTextWithControlBytesEscaped();
  void TheAreaEditorRefusesALineTooLongInBytes();

 private:
  std::unique_ptr<TWorkFolder> work_;
};

namespace {

// The text of the one box the answerer met, after checking it is plain.
struct TSeenBox {
  QString Text;
  bool Plain = false;
};

TModalAnswerer::THandler Record(TSeenBox& seen) {
  return [&seen](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return;
    seen.Text = box->text();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    seen.Plain = box->textFormat() == Qt::PlainText && label && label->textFormat() == Qt::PlainText;
    box->accept();
  };
}

}  // namespace

void TBoxTest::ErrorBoxesShowMarkupAndControlBytesAsText_data() {
  QTest::addColumn<QByteArray>("value");
  QTest::addColumn<QString>("shown");
  QTest::newRow("img of a FIFO") << QByteArray("<img src=\"pipe\">") << QString("<img src=\"pipe\">");
  QTest::newRow("bold") << QByteArray("<b>bold</b>") << QString("<b>bold</b>");
  QTest::newRow("font") << QByteArray("<font color=red size=7>big</font>")
                        << QString("<font color=red size=7>big</font>");
  QTest::newRow("link") << QByteArray("<a href=\"file:///etc\">here</a>")
                        << QString("<a href=\"file:///etc\">here</a>");
  QTest::newRow("control bytes") << QByteArray("\x1b[31mred\x07\0end", 13) << QString("\\x1b[31mred\\x07\\x00end");
}

// The start-up path: ReadConfig's box for an unusable Notify value.
void TBoxTest::ErrorBoxesShowMarkupAndControlBytesAsText() {
  QFETCH(QByteArray, value);
  QFETCH(QString, shown);
  QFile ctl("zeb.ctl");
  QVERIFY(ctl.open(QIODevice::WriteOnly));
  ctl.write("Notify " + value + "\r\n");
  ctl.close();
  TSeenBox seen;
  TModalAnswerer answerer{Record(seen)};
  TStartupScreen startup;
  SetScreen(&startup);
  ReadConfig();
  QVERIFY(answerer.Failures.isEmpty());
  QVERIFY(seen.Plain);
  QCOMPARE(seen.Text, "zeb.ctl(1): unknown NOTIFY value \"" + shown + "\"");
}

// zeb.ctl, a link to a file that does not exist, named like markup.
void TBoxTest::TheFirstRunBoxShowsADanglingLinkAsText() {
  QVERIFY(symlink("<img src=\"pipe\"><b>x", "zeb.ctl") == 0);
  ReadConfig();
  QVERIFY(FirstRun);
  TSeenBox seen;
  TModalAnswerer answerer{Record(seen), [](QWidget* w) {
                            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                          }};
  {
    TDispatcher form(true);
    QTRY_VERIFY(answerer.Answered() == 2);
  }
  QVERIFY(seen.Plain);
  QVERIFY2(seen.Text.contains("/<img src=\"pipe\"><b>x, which does not exist"), qPrintable(seen.Text));
}

// The tooltip's first line is Zeb's own hint, so the tray never takes the
// tags below it for markup; their control bytes are escaped (a NUL would
// cut the text short).
void TBoxTest::TheToolTipIsPlainTextWithControlBytesEscaped() {
  TDispatcher form(false);
  std::vector<TAreaCount> areas{{"<img src=\"pipe\">", 3, 0, {}},
                                {std::string("A\0\x1b"
                                             "B",
                                             4),
                                 2,
                                 0,
                                 {}}};
  ResetTotal();
  AddToTotal(5);
  SaveLastScan(areas);
  std::thread scanner([] { ShowTotal(); });
  scanner.join();
  QTRY_VERIFY(form.CurrentToolTip().contains("pipe"));
  const QString tip = form.CurrentToolTip();
  QVERIFY(!Qt::mightBeRichText(tip));
  QCOMPARE(tip.section('\n', 1), QString("<img src=\"pipe\">: 3 new\nA\\x00\\x1bB: 2 new"));
}

// An echotag or path of 251 bytes in fewer characters: the file would hold
// a line its reader refuses, so Ok says so and keeps the editor open.
void TBoxTest::TheAreaEditorRefusesALineTooLongInBytes() {
  TAreaEditor editor;
  editor.show();
  const QString wide = QString(125, QChar(0x00e4)) + "x";  // 251 bytes in UTF-8
  const QString fits = QString(125, QChar(0x00e4));        // 250 bytes
  struct TCase {
    QString Tag, Path;
    bool Accepted;
    QString Box;
  };
  const TCase cases[] = {
      {wide, "/a.sqd", false, "The echotag is 251 bytes long; zeb.ctl takes at most 250 bytes of it."},
      {"TAG", "/" + wide, false, "The pathname is 252 bytes long; zeb.ctl takes at most 250 bytes of it."},
      {fits, "/a.sqd", true, ""},
  };
  for (const TCase& c : cases) {
    editor.Echotag->setText(c.Tag);
    editor.Path->setText(c.Path);
    QCOMPARE(editor.Echotag->text(), c.Tag);  // the editor takes it; Ok checks it
    editor.setResult(0);
    TSeenBox seen;
    TModalAnswerer answerer{Record(seen)};
    editor.OkButton->click();
    QCoreApplication::processEvents();
    QCOMPARE(editor.result() == QDialog::Accepted, c.Accepted);
    QCOMPARE(seen.Text, c.Box);
  }
}

QTEST_MAIN(TBoxTest)
#include "zebbox_test.moc"
