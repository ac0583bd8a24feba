// Helpers shared by the editor tests: files, actions from XML, named children,
// counting notifications and driving modal dialogs.
#pragma once

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "action/actionEncrypt.h"
#include "host/platform/UpdateClassWidget.h"
#include "host/platform/XMLNode.h"

// A file's bytes ("<unreadable>" when it cannot be read), and a file written.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An action loaded from "<Encrypt version='2.51' ATTRIBUTES>CONTENT</Encrypt>".
inline std::unique_ptr<actionEncrypt> actionFrom(const QString& attributes, GlobalParameters* parameters = nullptr,
                                                 const QString& content = QString()) {
    const QString text = QStringLiteral("<Encrypt version='2.51' %1>%2</Encrypt>").arg(attributes, content);
    QString error;
    const XMLNode node = XMLNode::parseString(text, &error);
    EXPECT_FALSE(node.isEmpty()) << error.toStdString();
    return std::unique_ptr<actionEncrypt>(new actionEncrypt(node, parameters));
}

inline std::unique_ptr<UpdateClassWidget> panelFor(actionEncrypt* action) {
    return std::unique_ptr<UpdateClassWidget>(action->createEditor(nullptr));
}

template <class T>
T* named(QObject* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Counts propertiesChanged() calls while it lives.
class ChangeCounter {
public:
    ChangeCounter() {
        UpdateClassWidget::setPropertiesChangedHandler([this](UpdateClassWidget*) { ++count; });
    }
    ~ChangeCounter() { UpdateClassWidget::setPropertiesChangedHandler(UpdateClassWidget::ChangeHandler()); }
    int count = 0;
};

// Runs act on the next modal widget once the caller's modal loop shows it.
// Its timer goes once it has; delete it when no modal widget came.
inline QPointer<QTimer> whenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
    return timer;
}
