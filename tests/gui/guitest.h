// Helpers shared by the QtTest programs of the user interface: a screen
// that records what the core shows, a temporary working folder (zeb.ctl is
// read and written in the current directory), and an answerer for modal
// dialogs so that no test can hang on one.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/zebcommon.h"

class TFakeScreen final : public TScreen {
 public:
  void ErrorBox(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(text);
  }
  void ShowTrayIcon(TTrayImage, const std::string&) override {}
  void StartNewMessageAnimation(const std::string&) override {}
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

// Changes into a fresh folder for the life of the object.
class TWorkFolder {
 public:
  TWorkFolder() : old_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~TWorkFolder() { QDir::setCurrent(old_); }
  QString Path() const { return dir_.path(); }
  QByteArray ReadCtl() const {
    QFile f(dir_.filePath("zeb.ctl"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  bool HasCtl() const { return QFile::exists(dir_.filePath("zeb.ctl")); }
  void RemoveCtl() const { QFile::remove(dir_.filePath("zeb.ctl")); }

 private:
  QTemporaryDir dir_;
  QString old_;
};

// Empties the area list and sets the settings to their defaults.
inline void ResetCore() {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  Areas.Clear();
  Core().Settings.Change([](TSettings& s) {
    s.CheckingInterval = 60;
    s.PopupBoxWidth = 220;
    s.PopupBoxHeight = 150;
  });
}

inline TArea& AddArea(const char* tag, int32_t count, TBaseType type = btSquish, const char* path = "/tmp/x") {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  auto area = std::make_unique<TArea>(TStr255(tag), type, TStr255(path));
  area->NewCount = count;
  TArea& ref = *area;
  Areas.Append(TStr255(tag), std::move(area));
  return ref;
}

// Answers modal dialogs in the order they appear, one handler each. A modal
// dialog nobody expected is rejected and recorded as a failure. The polling
// uses a fresh single-shot timer per tick, so it keeps running while a
// handler waits inside a nested modal dialog of its own.
class TModalAnswerer final : public QObject {
 public:
  using THandler = std::function<void(QWidget*)>;

  explicit TModalAnswerer(std::initializer_list<THandler> handlers) : handlers_(handlers) {
    QTimer::singleShot(kTickMs, this, &TModalAnswerer::Tick);
  }
  ~TModalAnswerer() override { stopped_ = true; }

  // One more handler, after those given so far.
  void Add(THandler handler) { handlers_.push_back(std::move(handler)); }
  int Answered() const { return answered_; }
  int Pending() const { return static_cast<int>(handlers_.size()); }
  QStringList Failures;

 private:
  static constexpr int kTickMs = 20;

  void Tick() {
    if (stopped_) return;
    QTimer::singleShot(kTickMs, this, &TModalAnswerer::Tick);
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    for (const QPointer<QWidget>& seen : seen_)
      if (seen == w) return;
    seen_.append(w);
    if (handlers_.empty()) {
      Failures << QString("unexpected modal %1 \"%2\"").arg(w->metaObject()->className(), w->windowTitle());
      if (auto* d = qobject_cast<QDialog*>(w))
        d->reject();
      else
        w->close();
      return;
    }
    THandler h = handlers_.front();
    handlers_.pop_front();
    ++answered_;
    h(w);
  }

  std::deque<THandler> handlers_;
  QList<QPointer<QWidget>> seen_;
  int answered_ = 0;
  bool stopped_ = false;
};
