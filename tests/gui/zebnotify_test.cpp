// New mail on the desktop: the notification as a real notification server
// receives it (dunst, when tests/gui/smoke_notify.sh runs this program with
// ZEB_TEST_DUNST=1 on a private bus), its actions, Zeb without any
// notification service, the "Read mail" menu item and the new-mail command.
#include "ui/zebnotify.h"

#include <unistd.h>

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <thread>

#include "guitest.h"
#include "ui/zebshower.h"
#include "ui/zebtray.h"

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kDunst = "org.dunstproject.cmd0";

bool DunstWanted() { return qEnvironmentVariableIntValue("ZEB_TEST_DUNST") == 1; }
#define NEED_DUNST() \
  if (!DunstWanted()) QSKIP("needs dunst on a private bus (tests/gui/smoke_notify.sh)")

bool ServicePresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface()->isServiceRegistered(kService).value();
}

QDBusMessage CallDunst(const QString& method, const QVariantList& args = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kDunst, method);
  m.setArguments(args);
  return QDBusConnection::sessionBus().call(m);
}

uint Displayed() {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
  m << kDunst << QString("displayedLength");
  QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(m);
  return reply.isValid() ? reply.value().variant().toUInt() : 9999;
}

// What dunst keeps of the closed notifications, newest first.
QList<QVariantMap> History() {
  QList<QVariantMap> out;
  const QDBusMessage reply = CallDunst("NotificationListHistory");
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
  const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QVariantMap entry;
    arg >> entry;
    out << entry;
  }
  arg.endArray();
  return out;
}

QString ReadText(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

QString Field(const QVariantMap& entry, const char* name) { return entry.value(name).toString(); }

TScanReport Report(std::initializer_list<TAreaCount> areas) {
  TScanReport r;
  for (const TAreaCount& a : areas) {
    r.Areas.push_back(a);
    if (a.NewCount > 0) r.Total += a.NewCount;
  }
  return r;
}

// Standard error into a file for a while, to see what Zeb says there.
class TStderrCapture {
 public:
  TStderrCapture() : path_(dir_.filePath("stderr")) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* f = std::fopen(qPrintable(path_), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~TStderrCapture() { Stop(); }
  QString Peek() const {
    std::fflush(stderr);
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }
  QString Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  int saved_ = -1;
};

}  // namespace

class TNotifyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void FirstScanNotifies();
  void RiseReplacesNoRiseNothing();
  void NotifyNoGivesNone();
  void DefaultActionOpensPopup();
  void WithReaderTheNotificationStartsIt();
  void WithoutServiceZebRunsOn();
  void ReadMailMenuItem();
  void ReaderThatCannotStart_data();
  void ReaderThatCannotStart();
  void NewMailCommandOncePerRise();
  void IconByThemeNameOrPicture();
  void MailToTheUserHasItsOwnNotification();
  void NewMailCommandGetsTheMailToTheUser();

 private:
  // Hands `report` over from another thread, as the scanner does, and
  // waits until the user-interface thread has acted on it.
  void Scan(TDispatcher& form, const TScanReport& report);

  TFakeScreen screen_;
  std::unique_ptr<TWorkFolder> work_;
};

void TNotifyTest::initTestCase() {
  SetScreen(&screen_);
  work_ = std::make_unique<TWorkFolder>();
  if (DunstWanted()) QVERIFY2(ServicePresent(), "ZEB_TEST_DUNST=1 but no notification service on the bus");
}

void TNotifyTest::init() {
  ResetCore();
  Core().Settings.Change([](TSettings& s) {
    s.Notify = true;
    s.ReaderCommand.clear();
    s.NewMailCommand.clear();
  });
  if (DunstWanted()) CallDunst("NotificationCloseAll");
}

void TNotifyTest::cleanup() { SetScreen(&screen_); }

void TNotifyTest::Scan(TDispatcher& form, const TScanReport& report) {
  std::thread scanner([&] { form.ScanFinished(report); });
  scanner.join();
  // The handed-over call is queued; one round of events runs it.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
}

void TNotifyTest::FirstScanNotifies() {
  NEED_DUNST();
  const int before = History().size();
  TDispatcher form(false);
  Scan(form, Report({{"FIDO.GENERAL", 2}, {"LOCAL.EMPTY", 0}, {"BROKEN", -1}, {"A&B<C>", 1}}));
  QTRY_COMPARE(form.NewMail->Notifier->Sent(), 1);
  QTRY_VERIFY(form.NewMail->Notifier->Id() != 0);
  QCOMPARE(Displayed(), 1u);
  CallDunst("NotificationCloseAll");
  const QList<QVariantMap> history = History();
  QCOMPARE(history.size(), before + 1);
  QCOMPARE(Field(history[0], "appname"), QString("Zeb"));
  QCOMPARE(Field(history[0], "summary"), QString("3 new message(s)"));
  QCOMPARE(Field(history[0], "category"), QString("email.arrived"));
  QCOMPARE(Field(history[0], "default_action_name"), QString("default"));
  // Where the server reads markup in the body, an echotag's own & < >
  // travel escaped (and show as typed).
  const QDBusReply<QStringList> caps =
      QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities"));
  QVERIFY(caps.isValid());
  QCOMPARE(Field(history[0], "body"), caps.value().contains("body-markup")
                                          ? QString("FIDO.GENERAL: 2 new\nA&amp;B&lt;C&gt;: 1 new")
                                          : QString("FIDO.GENERAL: 2 new\nA&B<C>: 1 new"));
  QCOMPARE(history[0].value("id").toUInt(), form.NewMail->Notifier->Id());
}

void TNotifyTest::RiseReplacesNoRiseNothing() {
  NEED_DUNST();
  const int before = History().size();
  TDispatcher form(false);
  TNotifier* n = form.NewMail->Notifier;
  Scan(form, Report({{"A", 1}}));
  QTRY_VERIFY(n->Id() != 0);
  const uint first = n->Id();
  // A rise while the first is on screen: replaced in place, not stacked.
  Scan(form, Report({{"A", 1}, {"B", 4}}));
  QTRY_COMPARE(n->Sent(), 2);
  QTRY_COMPARE(Displayed(), 1u);
  QCOMPARE(n->Id(), first);
  // No rise, and less: nothing is sent.
  Scan(form, Report({{"A", 1}, {"B", 4}}));
  Scan(form, Report({{"A", 0}, {"B", 2}}));
  QTest::qWait(100);
  QCOMPARE(n->Sent(), 2);
  QCOMPARE(Displayed(), 1u);
  CallDunst("NotificationCloseAll");
  const QList<QVariantMap> history = History();
  QCOMPARE(history.size(), before + 1);
  QCOMPARE(Field(history[0], "summary"), QString("5 new message(s)"));
  QCOMPARE(Field(history[0], "body"), QString("B: 4 new"));
  QCOMPARE(history[0].value("id").toUInt(), first);
  // Closed, the next rise brings a new one.
  QTRY_COMPARE(n->Id(), 0u);
  Scan(form, Report({{"A", 0}, {"B", 3}}));
  QTRY_COMPARE(n->Sent(), 3);
  QTRY_COMPARE(Displayed(), 1u);
}

void TNotifyTest::NotifyNoGivesNone() {
  NEED_DUNST();
  Core().Settings.Change([](TSettings& s) { s.Notify = false; });
  const int before = History().size();
  TDispatcher form(false);
  Scan(form, Report({{"A", 3}}));
  Scan(form, Report({{"A", 5}}));
  QTest::qWait(200);
  QCOMPARE(form.NewMail->Notifier->Sent(), 0);
  QCOMPARE(Displayed(), 0u);
  QCOMPARE(History().size(), before);
}

void TNotifyTest::DefaultActionOpensPopup() {
  NEED_DUNST();
  TDispatcher form(false);
  TShower shower;
  form.SetShower(&shower);
  AddArea("BIG.AREA", 40);
  AddArea("FIDO.GENERAL", 2);
  // BIG.AREA was known before; FIDO.GENERAL is the news, and the box the
  // click opens shows it first.
  Scan(form, Report({{"BIG.AREA", 40}}));
  QTRY_VERIFY(form.NewMail->Notifier->Id() != 0);
  Scan(form, Report({{"BIG.AREA", 40}, {"FIDO.GENERAL", 2}}));
  QTRY_COMPARE(form.NewMail->Notifier->Sent(), 2);
  QCOMPARE(form.NewMail->NamedAreas(), QStringList{"FIDO.GENERAL"});
  QVERIFY(!shower.isVisible());
  CallDunst("NotificationAction", {0u});  // what a click on the bubble does
  QTRY_VERIFY(shower.isVisible());
  QCOMPARE(shower.List->Lines(), (QStringList{"FIDO.GENERAL: 2 new", "BIG.AREA: 40 new"}));
  // Offscreen has no tray: the box opens next to the pointer.
  QCOMPARE(form.Tray->geometry(), QRect());
  form.SetShower(nullptr);
}

void TNotifyTest::WithReaderTheNotificationStartsIt() {
  NEED_DUNST();
  Core().Settings.Change([](TSettings& s) { s.ReaderCommand = "sh -c 'echo started > reader.mark'"; });
  TDispatcher form(false);
  TShower shower;
  form.SetShower(&shower);
  QFile::remove("reader.mark");
  Scan(form, Report({{"A", 1}}));
  QTRY_VERIFY(form.NewMail->Notifier->Id() != 0);
  CallDunst("NotificationAction", {0u});
  QTRY_VERIFY(QFile::exists("reader.mark"));
  QVERIFY(!shower.isVisible());
  // Its "Read mail" action (dunst offers it in a menu of its own) starts
  // the reader too; the service's signal is played here.
  QFile::remove("reader.mark");
  QVERIFY(QMetaObject::invokeMethod(form.NewMail->Notifier, "ActionInvoked", Q_ARG(uint, form.NewMail->Notifier->Id()),
                                    Q_ARG(QString, "read")));
  QTRY_VERIFY(QFile::exists("reader.mark"));
  QVERIFY(!shower.isVisible());
  form.SetShower(nullptr);
}

// No notification service on the bus (or no bus at all): one line on
// standard error, the first time only; the tray goes on as before.
void TNotifyTest::WithoutServiceZebRunsOn() {
  if (ServicePresent()) QSKIP("a notification service is on the bus");
  TStderrCapture capture;
  TDispatcher form(false);
  TNotifier* n = form.NewMail->Notifier;
  Scan(form, Report({{"A", 1}}));
  QTRY_VERIFY(capture.Peek().contains("no desktop notification service"));
  Scan(form, Report({{"A", 2}}));
  QTest::qWait(300);
  form.StartNewMessageAnimation("Total 2 new message(s). Click for details.");
  QTRY_VERIFY(form.Animating());
  const QString said = capture.Stop();
  QCOMPARE(said.count("no desktop notification service"), 1);
  QCOMPARE(n->Id(), 0u);
}

void TNotifyTest::ReadMailMenuItem() {
  {
    TDispatcher form(false);
    QCOMPARE(form.TrayMenu->actions().first(), form.ReadMail);
    QVERIFY(!form.ReadMail->isVisible());
    QCOMPARE(form.TrayMenu->defaultAction(), nullptr);
  }
  Core().Settings.Change(
      [](TSettings& s) { s.ReaderCommand = "sh -c 'pwd > reader.mark; echo \"$0\" >> reader.mark' \"two words\""; });
  TDispatcher form(false);
  QCOMPARE(form.ReadMail->text(), QString("&Read mail"));
  QVERIFY(form.ReadMail->isVisible());
  QCOMPARE(form.TrayMenu->actions().first(), form.ReadMail);
  QCOMPARE(form.TrayMenu->defaultAction(), form.ReadMail);
  QFile::remove("reader.mark");
  form.ReadMail->trigger();
  // Started in the folder of zeb.ctl, its words split as a shell would.
  QTRY_COMPARE(ReadText("reader.mark"), QDir::currentPath() + "\ntwo words\n");
}

void TNotifyTest::ReaderThatCannotStart_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing") << "zeb-no-such-reader -c golded.cfg"
                           << "Cannot start \"zeb-no-such-reader\": ";
  QTest::newRow("quote") << "golded 'oops"
                         << "unterminated single quote";
  QTest::newRow("pipe") << "golded | tee log"
                        << "shell operator |";
}

void TNotifyTest::ReaderThatCannotStart() {
  QFETCH(QString, command);
  QFETCH(QString, reason);
  Core().Settings.Change([&](TSettings& s) { s.ReaderCommand = command.toStdString(); });
  TDispatcher form(false);
  QString text;
  TModalAnswerer answerer{[&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QString("Error"));
    text = box->text();
    box->accept();
  }};
  form.ReadMail->trigger();
  QTRY_COMPARE(answerer.Answered(), 1);
  QVERIFY(answerer.Failures.isEmpty());
  QVERIFY2(text.contains(reason), qPrintable(text));
  // The reason, not only the words: the program's own error follows.
  if (QTest::currentDataTag() == QByteArray("missing")) QVERIFY2(text.size() > reason.size(), qPrintable(text));
}

// Once per scan whose total rose, with the total and the rise; never for a
// scan without a rise. Each run appends one line.
void TNotifyTest::NewMailCommandOncePerRise() {
  Core().Settings.Change([](TSettings& s) {
    s.Notify = false;
    s.NewMailCommand = "sh -c 'echo \"$ZEB_TOTAL $ZEB_NEW\" >> newmail.log; echo ignored; echo ignored >&2'";
  });
  QFile::remove("newmail.log");
  TDispatcher form(false);
  auto lines = [] { return ReadText("newmail.log").split('\n', Qt::SkipEmptyParts); };
  const struct {
    TScanReport report;
    QStringList log;
  } steps[] = {
      {Report({{"A", 3}}), {"3 3"}},
      {Report({{"A", 3}}), {"3 3"}},
      {Report({{"A", 2}, {"B", 3}}), {"3 3", "5 2"}},
      {Report({{"A", 1}}), {"3 3", "5 2"}},
      {Report({{"A", 1}, {"B", 3}}), {"3 3", "5 2", "4 3"}},
  };
  TStderrCapture output;  // what the command says must not reach Zeb's output
  for (const auto& step : steps) {
    Scan(form, step.report);
    QTest::qWait(150);  // a run that should not happen has time to show
    QTRY_COMPARE(lines(), step.log);
  }
  QVERIFY2(!output.Stop().contains("ignored"), "the command's output was not discarded");
  // A command that cannot start changes nothing but a line on standard error.
  Core().Settings.Change([](TSettings& s) { s.NewMailCommand = "zeb-no-such-command"; });
  TStderrCapture capture;
  Scan(form, Report({{"A", 9}}));
  QVERIFY(capture.Stop().contains("NewMailCommand: Cannot start \"zeb-no-such-command\""));
}

// Installed, the icon theme has "zeb" and the notification names it; from
// the build tree it has not, and the picture itself travels in the
// "image-data" hint, in the layout the notification service reads.
void TNotifyTest::IconByThemeNameOrPicture() {
  const QStringList savedPaths = QIcon::themeSearchPaths();
  const QString savedTheme = QIcon::themeName();
  QTemporaryDir themes;
  QVERIFY(themes.isValid());
  QIcon::setThemeSearchPaths({themes.path()});
  QIcon::setThemeName("zebtest");
  QVERIFY(QDir(themes.path()).mkpath("zebtest/48x48/apps"));
  QFile index(themes.filePath("zebtest/index.theme"));
  QVERIFY(index.open(QIODevice::WriteOnly));
  index.write("[Icon Theme]\nName=zebtest\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n");
  index.close();

  const TNotifyIcon fromBuildTree = NotifyIcon();
  QCOMPARE(fromBuildTree.Name, QString());
  QVERIFY(fromBuildTree.Image.canConvert<TNotifyImage>());
  QCOMPARE(QDBusMetaType::typeToSignature(fromBuildTree.Image.metaType()), QByteArray("(iiibiiay)"));
  const TNotifyImage image = fromBuildTree.Image.value<TNotifyImage>();
  QCOMPARE(image.Width, 48);
  QCOMPARE(image.Height, 48);
  QVERIFY(image.RowStride >= 4 * image.Width);
  QCOMPARE(image.Data.size(), qsizetype(image.RowStride) * image.Height);
  QVERIFY(image.HasAlpha);
  QCOMPARE(image.BitsPerSample, 8);
  QCOMPARE(image.Channels, 4);
  // Transparent around the letter, the letter itself opaque.
  auto alphaAt = [&](int x, int y) { return uchar(image.Data.at(y * image.RowStride + x * 4 + 3)); };
  QCOMPARE(alphaAt(0, 0), uchar(0));
  // Straight alpha: the opaque pixels carry the dark-blue letter's colour.
  int opaque = 0;
  int blue = 0;
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      if (alphaAt(x, y) != 255) continue;
      const char* px = image.Data.constData() + y * image.RowStride + x * 4;
      ++opaque;
      blue += uchar(px[2]) > uchar(px[0]);
    }
  }
  QVERIFY2(opaque > 48 * 48 / 10, qPrintable(QString::number(opaque)));
  QCOMPARE(blue, opaque);

  QImage png(48, 48, QImage::Format_ARGB32);
  png.fill(Qt::blue);
  QVERIFY(png.save(themes.filePath("zebtest/48x48/apps/zeb.png")));
  QIcon::setThemeSearchPaths({themes.path()});  // forgets what was looked up
  const TNotifyIcon installed = NotifyIcon();
  QCOMPARE(installed.Name, QString("zeb"));
  QVERIFY(installed.Image.isNull());

  QIcon::setThemeSearchPaths(savedPaths);
  QIcon::setThemeName(savedTheme);
}

// A rise of mail to the user with other mail beside it: one summary for
// both, a From line per message, then the area lines, and normal urgency
// (where echomail leaves the urgency to the server).
void TNotifyTest::MailToTheUserHasItsOwnNotification() {
  NEED_DUNST();
  TDispatcher form(false);
  TScanReport report = Report({{"NETMAIL", 3, 2, {{7, "Ann <Other>", "Hi & bye"}, {9, "Bob", "Point"}}}});
  report.PersonalCounted = true;
  report.Personal = 2;
  Scan(form, report);
  QTRY_COMPARE(form.NewMail->Notifier->Sent(), 1);
  QTRY_VERIFY(form.NewMail->Notifier->Id() != 0);
  CallDunst("NotificationCloseAll");
  const QList<QVariantMap> history = History();
  QVERIFY(!history.isEmpty());
  QCOMPARE(Field(history[0], "summary"), QString("2 new messages to you, 3 new in all"));
  const QDBusReply<QStringList> caps =
      QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities"));
  QCOMPARE(Field(history[0], "body"),
           caps.value().contains("body-markup")
               ? QString("From Ann &lt;Other&gt;: Hi &amp; bye\nFrom Bob: Point\nNETMAIL: 3 new")
               : QString("From Ann <Other>: Hi & bye\nFrom Bob: Point\nNETMAIL: 3 new"));
}

// NewMailCommand's ZEB_PERSONAL, and the urgency of the notification.
void TNotifyTest::NewMailCommandGetsTheMailToTheUser() {
  Core().Settings.Change([](TSettings& s) {
    s.Notify = false;
    s.NewMailCommand = "sh -c 'echo \"$ZEB_TOTAL $ZEB_NEW ${ZEB_PERSONAL-none}\" >> newmail.log'";
  });
  QFile::remove("newmail.log");
  TDispatcher form(false);
  auto lines = [] { return ReadText("newmail.log").split('\n', Qt::SkipEmptyParts); };
  TScanReport plain = Report({{"A", 3}});
  Scan(form, plain);
  QTRY_COMPARE(lines(), QStringList{"3 3 none"});
  // Mail to the user alone is news too, though the total fell.
  TScanReport mine = Report({{"A", 2, 1, {{5, "Ann", "Hi"}}}});
  mine.PersonalCounted = true;
  mine.Personal = 1;
  Scan(form, mine);
  QTRY_COMPARE(lines(), (QStringList{"3 3 none", "2 0 1"}));
  Core().Settings.Change([](TSettings& s) { s.NewMailCommand.clear(); });
  // Its notification asks for normal urgency (the server keeps none in its
  // history, so the hints say it); echomail leaves it to the server.
  const QVariantMap hints = NotificationHints(*TNewMailTracker().Feed(mine));
  QCOMPARE(hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
  QCOMPARE(hints.value("urgency").value<uchar>(), uchar{1});
  QVERIFY(!NotificationHints(*TNewMailTracker().Feed(plain)).contains("urgency"));
}

QTEST_MAIN(TNotifyTest)
#include "zebnotify_test.moc"
