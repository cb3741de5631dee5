#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace trimora {

// An observable text shared by every widget bound to it; no widget is its store.
class BoundText : public QObject {
    Q_OBJECT
public:
    explicit BoundText(const QString &initial = {}, QObject *parent = nullptr);
    const QString &value() const { return text; }
    void set(const QString &value);

    // An edit in the entry writes the value; a change of the value sets the entry.
    void bind(QLineEdit *entry);
    void bind(QLabel *label);

Q_SIGNALS:
    void changed(const QString &value);

private:
    QString text;
};

// An observable boolean shared by the check buttons bound to it.
class BoundBool : public QObject {
    Q_OBJECT
public:
    explicit BoundBool(bool initial = false, QObject *parent = nullptr);
    bool value() const { return flag; }
    void set(bool value);

    // A click on the button writes the value; a change of the value sets the button.
    void bind(QAbstractButton *check_button);

Q_SIGNALS:
    void changed(bool value);

private:
    bool flag;
};

} // namespace trimora
