// Base of an action's parameter panel. It has no meta-object of its own, so a
// panel's meta-object sits directly on QWidget's.
#pragma once

#include <QWidget>
#include <functional>

class UpdateClassWidget : public QWidget {
public:
    explicit UpdateClassWidget(QWidget* parent);
    ~UpdateClassWidget() override;

    // Tells the host that the action's parameters have just changed.
    void propertiesChanged();

    // Stores what the panel's edit fields hold into the action.
    virtual void commitEdits();
    // Re-reads the action's parameters; panels may ignore it.
    virtual void reloadParameters();
    // The host's user mode changed (MainUI::userMode()).
    virtual void userModeChanged();

    typedef std::function<void(UpdateClassWidget* panel)> ChangeHandler;
    // Where propertiesChanged() goes; the edit window installs one.
    static void setPropertiesChangedHandler(ChangeHandler handler);
};
