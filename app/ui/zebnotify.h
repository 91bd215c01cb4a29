// zebnotify: what Zeb does on the desktop when new mail arrives, all on the
// user-interface thread: the desktop notification (the freedesktop service
// org.freedesktop.Notifications on the session bus, called asynchronously;
// Zeb's one notification is replaced in place), the new-mail command, and
// the start of commands (detached, split into words, never through a shell,
// in the folder of zeb.ctl). The scanner thread never comes here; its scan
// reports are handed over by the main form.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <string>

#include "core/zebnewmail.h"

class QDBusPendingCallWatcher;

// Starts `commandLine` detached in the folder of zeb.ctl with its standard
// input from /dev/null; `environment` ("NAME=value" entries) is added to
// Zeb's own. With discardOutput its output goes to /dev/null too, otherwise
// to Zeb's. False, with the reason in `error`, when the line cannot be
// split or the program cannot be started.
bool StartCommand(const std::string& commandLine, const QStringList& environment, bool discardOutput, QString& error);

// A picture as the notification service takes it in the "image-data" hint,
// on the bus (iiibiiay): width, height, bytes per row, whether there is an
// alpha channel, bits per sample, samples per pixel and the RGBA bytes.
struct TNotifyImage {
  int Width = 0;
  int Height = 0;
  int RowStride = 0;
  bool HasAlpha = true;
  int BitsPerSample = 8;
  int Channels = 4;
  QByteArray Data;
};
Q_DECLARE_METATYPE(TNotifyImage)

// How a notification shows Zeb's icon: by the name "zeb" where the icon
// theme has it (an installed Zeb), otherwise by the picture itself, so that
// a Zeb run from its build tree has its icon too.
struct TNotifyIcon {
  QString Name;    // the notification's app_icon; empty when Image is sent
  QVariant Image;  // a TNotifyImage for the "image-data" hint, or null
};
TNotifyIcon NotifyIcon();

// `image` in the form of the "image-data" hint.
TNotifyImage NotifyImageOf(const QImage& image);
// The hints of the notification for news: its category and desktop entry,
// and for mail to the user the urgency normal (the byte 1).
QVariantMap NotificationHints(const TNewMail& news);

// The client of the notification service.
class TNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit TNotifier(QObject* parent = nullptr);

  // Sends `news` as Zeb's notification, replacing the one still on screen;
  // with readAction it also offers "Read mail". Returns at once. Without a
  // service on the bus nothing is shown, and the first failure is told on
  // standard error.
  void Show(const TNewMail& news, bool readAction);

  // The notification on screen as the service numbered it (0: none), and
  // how many were sent, for tests.
  uint Id() const { return id_; }
  int Sent() const { return sent_; }

 signals:
  void Clicked();        // the notification's default action
  void ReadRequested();  // its "Read mail" action

 private slots:
  void ActionInvoked(uint id, const QString& key);
  void NotificationClosed(uint id, uint reason);

 private:
  void SendPending();
  void Answered(QDBusPendingCallWatcher* call);
  void TellFailureOnce(const QString& why);

  uint id_ = 0;
  int sent_ = 0;
  std::optional<TNewMail> pending_;  // the news to send once the service answered
  bool pendingRead_ = false;
  bool capabilitiesKnown_ = false;
  bool askingCapabilities_ = false;
  bool markup_ = false;  // whether the service reads markup in the body
  bool failureTold_ = false;
};

// The decision after each scan and what follows from it: when the total
// or the mail to the user rose, the notification (unless Notify is off) and
// the new-mail command (with ZEB_PERSONAL, the mail to the user, when
// UserName is set).
class TNewMailWatch final : public QObject {
  Q_OBJECT

 public:
  explicit TNewMailWatch(QObject* parent = nullptr);

  void Scanned(const TScanReport& report);
  // The echotags of the areas the last notification named, in its order
  // (the popup box a click on it opens shows them first).
  QStringList NamedAreas() const { return named_; }

  TNotifier* Notifier;

 signals:
  // The notification was clicked: open the popup box, or, with a reader
  // set, start it.
  void PopupRequested();
  void ReaderRequested();

 private:
  TNewMailTracker tracker_;
  QStringList named_;
};
