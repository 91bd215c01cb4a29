// Zeb running headless with its scanner while zeb.ctl is edited on disk:
// the next scan counts the edited areas, a bad line still gets its error
// box, and the options dialog shows the edit and saves it together with
// its own change.
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "guitest.h"
#include "twComnD3.h"
#include "twGexjam.h"
#include "twGexsq.h"
#include "ui/zeb1.h"
#include "ui/zeb2.h"
#include "ui/zebtray.h"

namespace {

void MakeBase(TMessageBase& base, const QString& path, int messages) {
  QVERIFY(base.Create(ToStr255(path)));
  for (int i = 0; i < messages; ++i) {
    QVERIFY(base.CreateMessage());
    base.SetSubject("Test");
    base.WriteLine("Body");
    QVERIFY(base.WriteMessage());
    base.CloseMessage();
  }
  base.Close();
}

void WriteCtl(const TWorkFolder& work, const QByteArray& text) {
  QFile f(work.Path() + "/zeb.ctl");
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

QByteArray AreaLines(const char* tag, const QString& path, const char* type) {
  return QByteArray("Area ") + tag + "\r\nPath " + path.toLocal8Bit() + "\r\nType " + type + "\r\n";
}

}  // namespace

class TReloadTest : public QObject {
  Q_OBJECT

 private slots:
  void EditsOnDiskAreKeptWhileZebRuns();
};

void TReloadTest::EditsOnDiskAreKeptWhileZebRuns() {
  TWorkFolder work;
  InstallStreams();
  const QString one = work.Path() + "/bases/linux.develop.ger";
  const QString two = work.Path() + "/bases/fido.ru.local";
  const QString three = work.Path() + "/bases/three";
  {
    TSquishBase a;
    MakeBase(a, one, 2);
    TJamBase b;
    MakeBase(b, two, 3);
    TSquishBase c;
    MakeBase(c, three, 4);
  }
  WriteCtl(work, "CheckingInterval 600\r\n" + AreaLines("ONE", one + ".sqd", "Squish"));
  InitCommon();
  QCOMPARE(Areas.Count(), 1);

  auto* form = new TDispatcher(true);
  QTRY_COMPARE_WITH_TIMEOUT(form->CurrentHint(), QString("Total 2 new message(s). Click for details."), 20000);

  // An edit on disk: the next scan counts what the file now says.
  WriteCtl(work, "CheckingInterval 600\r\nPopupBoxWidth 300\r\n" + AreaLines("ONE", one + ".sqd", "Squish") +
                     AreaLines("TWO", two + ".jhr", "Jam"));
  RequestScan();
  QTRY_COMPARE_WITH_TIMEOUT(form->CurrentHint(), QString("Total 5 new message(s). Click for details."), 20000);
  QCOMPARE(Core().Settings.Get().PopupBoxWidth, 300);

  // A bad line in the next edit gets the usual box, on this thread.
  QString boxText;
  {
    TModalAnswerer answerer{[&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      boxText = box->windowTitle() + "|" + box->text();
      box->accept();
    }};
    WriteCtl(work, "CheckingInterval 600\r\nPopupBoxWidth 300\r\n" + AreaLines("ONE", one + ".sqd", "Squish") +
                       AreaLines("TWO", two + ".jhr", "Jam") + "Bogus line\r\n");
    RequestScan();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Answered(), 1, 20000);
    QVERIFY(answerer.Failures.isEmpty());
  }
  QCOMPARE(boxText, QString("Error|zeb.ctl(9): unknown keyword \"Bogus\": the area TWO is not watched until this "
                            "line is mended"));
  // Until the line is mended, the hint says where it is.
  QTRY_COMPARE_WITH_TIMEOUT(form->CurrentHint(),
                            QString("Total 2 new message(s). 1 area not watched: zeb.ctl line 9. Click for details."),
                            20000);

  // Edited again while nothing scans; the options dialog shows the edit,
  // removes ONE and moves the interval; the file then holds both.
  WriteCtl(work, "CheckingInterval 600\r\nPopupBoxWidth 300\r\n" + AreaLines("ONE", one + ".sqd", "Squish") +
                     AreaLines("TWO", two + ".jhr", "Jam") + AreaLines("THREE", three + ".sqd", "Squish"));
  QStringList shown;
  TModalAnswerer answerer{[&](QWidget* w) {
    auto* options = qobject_cast<TOptionsForm*>(w);
    QVERIFY(options);
    for (int i = 0; i < options->AreasBox->count(); ++i) shown << options->AreasBox->item(i)->text();
    QCOMPARE(options->PopupWidthBar->value(), 300);
    options->AreasBox->setCurrentItem(options->AreasBox->findItems("ONE", Qt::MatchExactly).first());
    options->RemoveButton->click();
    options->IntervalBar->setValue(TOptionsForm::IntervalPosition(120));
    options->OkButton->click();
  }};
  form->OptionsClick();
  QCOMPARE(answerer.Answered(), 1);
  QVERIFY(answerer.Failures.isEmpty());
  QCOMPARE(shown, (QStringList{"ONE", "THREE", "TWO"}));
  const QByteArray saved = work.ReadCtl();
  QVERIFY2(saved.startsWith("CheckingInterval 120\r\nPopupBoxWidth 300\r\n"), saved.constData());
  QVERIFY(!saved.contains("Area ONE"));
  QVERIFY(saved.contains(AreaLines("TWO", two + ".jhr", "Jam")));
  QVERIFY(saved.contains(AreaLines("THREE", three + ".sqd", "Squish")));
  // The dialog's own save is no change: the scan after it counts TWO and
  // THREE from memory.
  QTRY_COMPARE_WITH_TIMEOUT(form->CurrentHint(), QString("Total 7 new message(s). Click for details."), 20000);
  QCOMPARE(work.ReadCtl(), saved);

  delete form;
  QVERIFY(IsScannerFinished());
  DoneCommon();
}

QTEST_MAIN(TReloadTest)
#include "zebreload_test.moc"
