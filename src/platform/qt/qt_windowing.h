// The windowing and folder-picker seams in Qt Widgets: control texts and states through the main dialog's
// controls, message boxes as QMessageBox, the folder picker as QFileDialog, the pump as one pass of Qt's
// events.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/posix/termios_driver.h"
#include "settings/setting_store.h"
#include "ui/windowing.h"

// Window handles are QWidget pointers. A handle that names no top-level window of the program (any more)
// gives null, so a stale handle is never followed.
QWidget* WidgetOf(WindowHandle handle);

class QtWindowing : public Windowing {
  public:
    int LoadText(int textId, char* buffer, int capacity) override;
    void SetControlText(WindowHandle dialog, int controlId, const char* text) override;
    int GetControlText(WindowHandle dialog, int controlId, char* buffer, int capacity) override;
    void EnableControl(WindowHandle dialog, int controlId, bool enabled) override;
    void FocusControl(WindowHandle dialog, int controlId) override;
    void EndDialog(WindowHandle dialog, int result) override;
    WindowRect GetWindowRect(WindowHandle window) override;
    int GetScreenMetric(int which) override;
    void MoveWindowTo(WindowHandle window, int x, int y) override;
    WindowHandle ActiveWindow() override;
    int ShowMessageBox(WindowHandle owner, const char* body, const char* caption, unsigned flags) override;
    void HandleOneMessage(WindowHandle dialog) override;

    // Asked for each error box with its text: what more to say, as the box's informative text below it
    // (why the port would not open, and what to do). Empty: nothing.
    std::function<QString(const char* body)> explainError;

  private:
    // A control that had the focus when it was disabled; it gets it back when it is enabled.
    QPointer<QWidget> parkedFocus_;
};

// For QtWindowing::explainError: after "ZT914 not connected to PC USB", which port would not open, why and
// what to do, in the words fetchwell-cli prints; empty after any other box.
QString ExplainNotConnected(const char* body, const PortOpenFailure& failure);

class QtFolderPicker : public FolderPicker {
  public:
    // Opens at the desktop (the home folder where there is none), whatever the report folder is.
    bool PickFolder(void* owner, const char* title, char* path, unsigned capacity) override;
};
