/*
 * Routes the change notices of all panels to one shared handler; the other hooks do nothing unless
 * a panel overrides them.
 */
#include "host/platform/UpdateClassWidget.h"

namespace {
UpdateClassWidget::ChangeHandler& changeHandler() {
    static UpdateClassWidget::ChangeHandler handler;
    return handler;
}
} // namespace

UpdateClassWidget::UpdateClassWidget(QWidget* parent) : QWidget(parent) {}

UpdateClassWidget::~UpdateClassWidget() = default;

void UpdateClassWidget::propertiesChanged() {
    // Calling an empty std::function would throw, so without a handler the notice is dropped.
    if (changeHandler()) changeHandler()(this);
}

void UpdateClassWidget::commitEdits() {}

void UpdateClassWidget::reloadParameters() {}

void UpdateClassWidget::userModeChanged() {}

void UpdateClassWidget::setPropertiesChangedHandler(ChangeHandler handler) {
    changeHandler() = std::move(handler);
}
