// zebnotify: the desktop notification client over D-Bus, the new-mail
// command and the starting of detached commands.
#include "ui/zebnotify.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVariantMap>
#include <cstdio>
#include <vector>

#include "core/zebcommand.h"
#include "core/zebcommon.h"
#include "ui/zebicons.h"

namespace {

// Scan reports enter at TNewMailWatch::Scanned, which feeds the tracker and, when that yields
// news, shows a notification and runs the configured command. TNotifier holds the latest news in
// pending_ until GetCapabilities is answered; SendPending then builds the Notify call, and
// Answered stores the returned id, which the next call passes back to replace the same
// notification. Bus signals are matched against that id and become Clicked or ReadRequested, which
// the watch turns into its own requests.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kReadKey = QStringLiteral("read");

QString FromLocal(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }

// The size of the picture sent in place of a theme icon; servers scale it
// to their own icon size.
constexpr int kNotifyImageSize = 48;

}  // namespace

// The order of these fields is the D-Bus signature, so it must stay the same here and in the
// reading operator below.
QDBusArgument& operator<<(QDBusArgument& arg, const TNotifyImage& image) {
  arg.beginStructure();
  arg << image.Width << image.Height << image.RowStride << image.HasAlpha << image.BitsPerSample << image.Channels
      << image.Data;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TNotifyImage& image) {
  arg.beginStructure();
  arg >> image.Width >> image.Height >> image.RowStride >> image.HasAlpha >> image.BitsPerSample >> image.Channels >>
      image.Data;
  arg.endStructure();
  return arg;
}

TNotifyImage NotifyImageOf(const QImage& image) {
  // Straight (not premultiplied) RGBA, byte by byte, as the hint defines it.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  TNotifyImage out;
  out.Width = rgba.width();
  out.Height = rgba.height();
  out.RowStride = static_cast<int>(rgba.bytesPerLine());
  // This constructor copies the bytes, so Data outlives the local image. A 48 by 48 picture has
  // rows of 192 bytes and 9216 bytes in all. HasAlpha, BitsPerSample and Channels keep their
  // defaults, which already describe RGBA8888.
  out.Data = QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
  return out;
}

TNotifyIcon NotifyIcon() {
  // Being static, the registration runs once, on the first call, and before a TNotifyImage can be
  // put into a message.
  static const QMetaType registered = qDBusRegisterMetaType<TNotifyImage>();
  (void)registered;
  TNotifyIcon icon;
  if (QIcon::hasThemeIcon(QStringLiteral("zeb"))) {
    icon.Name = QStringLiteral("zeb");
    return icon;
  }
  QImage picture(kNotifyImageSize, kNotifyImageSize, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels and PaintZebIcon leaves the background alone, so it must
  // be cleared first.
  picture.fill(Qt::transparent);
  {
    // The block ends the painter before the picture is read.
    QPainter painter(&picture);
    PaintZebIcon(painter, QRectF(0, 0, kNotifyImageSize, kNotifyImageSize));
  }
  icon.Image = QVariant::fromValue(NotifyImageOf(picture));
  return icon;
}

bool StartCommand(const std::string& commandLine, const QStringList& environment, bool discardOutput, QString& error) {
  std::vector<std::string> words;
  std::string why;
  if (!SplitCommandLine(commandLine, words, why)) {
    error = QCoreApplication::translate("Command", "Cannot start \"%1\": %2")
                .arg(FromLocal(commandLine), QString::fromStdString(why));
    return false;
  }
  QProcess process;
  process.setProgram(FromLocal(words[0]));
  QStringList arguments;
  for (size_t i = 1; i < words.size(); ++i) arguments << FromLocal(words[i]);
  process.setArguments(arguments);
  // zeb.ctl lives in the current directory; relative names in the command
  // mean the same folder.
  process.setWorkingDirectory(QFileInfo(QString::fromLocal8Bit(kConfigFileName)).absolutePath());
  process.setStandardInputFile(QProcess::nullDevice());
  if (discardOutput) {
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
  }
  if (!environment.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
      const qsizetype eq = entry.indexOf('=');
      env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
  }
  if (!process.startDetached()) {
    error = QCoreApplication::translate("Command", "Cannot start \"%1\": %2")
                .arg(FromLocal(words[0]), process.errorString());
    return false;
  }
  return true;
}

QVariantMap NotificationHints(const TNewMail& news) {
  QVariantMap hints;
  hints.insert("category", QStringLiteral("email.arrived"));
  hints.insert("desktop-entry", QStringLiteral("zeb"));
  // Mail to the user asks for the attention of ordinary mail; echomail
  // leaves the urgency to the service.
  if (IsPersonalNews(news)) hints.insert("urgency", QVariant::fromValue(uchar{1}));
  return hints;
}

// ---------------------------------------------------------------------------
// TNotifier

TNotifier::TNotifier(QObject* parent) : QObject(parent) {
  setObjectName("Notifier");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // These slots are found by the text of their signatures at run time, so renaming one or changing
  // its parameters must be repeated here.
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(ActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(NotificationClosed(uint, uint)));
}

// The first notification first asks whether the body may carry markup, so
// that nothing talks to the service (or starts one) before there is news.
void TNotifier::Show(const TNewMail& news, bool readAction) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    TellFailureOnce(bus.lastError().message());
    return;
  }
  // Stored before any waiting: news that arrives while the capabilities are being asked for
  // overwrites the older news, and just the latest is sent.
  pending_ = news;
  pendingRead_ = readAction;
  if (capabilitiesKnown_) {
    SendPending();
    return;
  }
  if (askingCapabilities_) return;  // the answer sends the latest news
  askingCapabilities_ = true;
  auto* call = new QDBusPendingCallWatcher(
      bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities")), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    // Cleared on success and failure alike, or one failed question would block all later ones.
    askingCapabilities_ = false;
    if (reply.isValid()) {
      capabilitiesKnown_ = true;
      markup_ = reply.value().contains("body-markup");
      SendPending();
    } else {
      // No service: asked again with the next news, which may find one.
      pending_.reset();
      TellFailureOnce(reply.error().message());
    }
    // Deleted later because the watcher is still emitting its signal here.
    w->deleteLater();
  });
}

void TNotifier::SendPending() {
  if (!pending_) return;
  const TNewMail news = *pending_;
  pending_.reset();
  QStringList lines;
  for (const std::string& line : NewMailBodyLines(news))
    lines << (markup_ ? FromLocal(line).toHtmlEscaped() : FromLocal(line));
  QStringList actions{"default", tr("Open")};
  if (pendingRead_) actions << kReadKey << tr("Read mail");
  QVariantMap hints = NotificationHints(news);
  const TNotifyIcon icon = NotifyIcon();
  if (!icon.Image.isNull()) hints.insert("image-data", icon.Image);

  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  message << QStringLiteral("Zeb") << id_ << icon.Name << QString::fromStdString(NewMailSummary(news))
          << lines.join('\n') << actions << hints << int{-1};
  ++sent_;
  auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, &TNotifier::Answered);
}

void TNotifier::Answered(QDBusPendingCallWatcher* call) {
  QDBusPendingReply<uint> reply = *call;
  if (reply.isValid()) {
    id_ = reply.value();
  } else {
    // The next Show asks for the capabilities again, since another service may treat markup
    // differently. The news of the failed call is not sent again.
    capabilitiesKnown_ = false;  // the service went away; ask the next one
    TellFailureOnce(reply.error().message());
  }
  call->deleteLater();
}

void TNotifier::TellFailureOnce(const QString& why) {
  // The flag is never reset, so a later success followed by another failure stays silent.
  if (failureTold_) return;
  failureTold_ = true;
  std::fprintf(stderr,
               "zeb: no desktop notification service on the session bus (%s); Zeb goes on without notifications.\n",
               qPrintable(why.isEmpty() ? QStringLiteral("not connected") : why));
}

void TNotifier::ActionInvoked(uint id, const QString& key) {
  // The service's signals can concern other programs' notifications too, so only the current id
  // counts.
  if (id == 0 || id != id_) return;
  if (key == kReadKey) {
    emit ReadRequested();
  } else if (key == "default") {
    emit Clicked();
  }
}

void TNotifier::NotificationClosed(uint id, uint) {
  // With id_ back at 0, the next news opens a fresh notification, and late actions for the closed
  // one are ignored.
  if (id != 0 && id == id_) id_ = 0;
}

// ---------------------------------------------------------------------------
// TNewMailWatch

TNewMailWatch::TNewMailWatch(QObject* parent) : QObject(parent), Notifier(new TNotifier(this)) {
  connect(Notifier, &TNotifier::Clicked, this, [this] {
    if (Core().Settings.Field(&TSettings::ReaderCommand).empty()) {
      emit PopupRequested();
    } else {
      emit ReaderRequested();
    }
  });
  connect(Notifier, &TNotifier::ReadRequested, this, &TNewMailWatch::ReaderRequested);
}

void TNewMailWatch::Scanned(const TScanReport& report) {
  const std::optional<TNewMail> news = tracker_.Feed(report);
  if (!news) return;
  const TSettings settings = Core().Settings.Get();
  if (settings.Notify) {
    named_.clear();
    for (const TAreaCount& area : news->Rose) named_ << FromLocal(area.Echotag);
    Notifier->Show(*news, !settings.ReaderCommand.empty());
  }
  if (!settings.NewMailCommand.empty()) {
    QString error;
    QStringList env{QString("ZEB_TOTAL=%1").arg(news->Total), QString("ZEB_NEW=%1").arg(news->Rise)};
    if (news->PersonalCounted) env << QString("ZEB_PERSONAL=%1").arg(news->Personal);
    if (!StartCommand(settings.NewMailCommand, env, true, error))
      std::fprintf(stderr, "zeb: NewMailCommand: %s\n", PrintableText(error.toStdString(), true).c_str());
  }
}
