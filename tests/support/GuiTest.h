#pragma once
// The base of the window tests. One application object serves the test program (a
// TGuardedApplication on the offscreen platform unless ORV_GUI_TEST_PLATFORM names another, Fusion style, a fixed font, a private 0700
// XDG_RUNTIME_DIR); each test runs as if a user were there to answer, and any Qt warning during a
// test fails it.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QStringList>
#include <functional>

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Frees the application object and makes a new one, as a restart of the program does.
  static void RestartApplication();
  // Runs answer with the next modal window as soon as it is shown, for a call that shows one and
  // waits for it.
  static void WhenModal(std::function<void(QWidget* modal)> answer);
  // Runs answer with the next modal window of class T once it shows, for a call that shows one and
  // waits for it (windows of other classes may be modal meanwhile).
  template <class T>
  static void WhenShown(std::function<void(T*)> answer) {
    WhenModalMatches([answer = std::move(answer)](QWidget* modal) {
      T* shown = qobject_cast<T*>(modal);
      if (!shown) return false;
      answer(shown);
      return true;
    });
  }
  // Runs answer with each visible modal window, from the event loop, until it takes one (true).
  static void WhenModalMatches(std::function<bool(QWidget* modal)> answer);
  // Saves a picture of widget as <ORV_SCREENSHOT_DIR>/<name>.png when that variable names a
  // folder, so that people can look at the windows.
  static void Screenshot(QWidget& widget, const QString& name);
  // The addresses (http, https, file) the test asked the desktop to open, oldest first; nothing
  // is opened.
  static QStringList& OpenedUrls();
  // The object of class T named name inside parent; a test failure when there is none.
  template <class T>
  static T* Find(const QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
  }
};
