#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace trimora {

// Every message box and file dialog of the program goes through this seam, so that
// tests can answer them from a script.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void error(const QString &title, const QString &text) = 0;
    // An error box whose "Show Details..." holds details, the whole text of what went
    // wrong; without a place for them only the text is shown.
    virtual void error(const QString &title, const QString &text, const QString &details)
    {
        (void)details;
        error(title, text);
    }
    virtual void warning(const QString &title, const QString &text) = 0;
    virtual bool ask_yes_no(const QString &title, const QString &text) = 0;
    // filters: a Qt name-filter string, "Video files (*.mp4 ...);;All files (*.*)";
    // an empty result means the user cancelled.
    virtual QString open_file(const QString &title, const QString &filters) = 0;
    virtual QStringList open_files(const QString &title, const QString &filters) = 0;
    virtual QString choose_folder(const QString &title) = 0;
};

// What a box shows of a text that may be far longer than a screen (a tool's output on a
// single line, a value that was not what it should be): every line of at most
// box_line_chars characters and at most box_lines lines, each cut with "…". Where it cut,
// the whole text goes under "Show Details...", before any details given; the details are
// bounded too, to box_details_chars.
struct BoxText {
    QString text;
    QString details;
};
inline constexpr qsizetype box_line_chars = 300;
inline constexpr qsizetype box_lines = 40;
inline constexpr qsizetype box_details_chars = 64 * 1024;
BoxText bounded_box_text(const QString &text, const QString &details = {});

// The real boxes and dialogs, modal to the given window.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget *parent = nullptr)
        : parent(parent)
    {
    }
    void set_parent(QWidget *widget) { parent = widget; }

    void error(const QString &title, const QString &text) override;
    void error(const QString &title, const QString &text, const QString &details) override;
    void warning(const QString &title, const QString &text) override;
    bool ask_yes_no(const QString &title, const QString &text) override;
    QString open_file(const QString &title, const QString &filters) override;
    QStringList open_files(const QString &title, const QString &filters) override;
    QString choose_folder(const QString &title) override;

private:
    QWidget *parent;
};

} // namespace trimora
