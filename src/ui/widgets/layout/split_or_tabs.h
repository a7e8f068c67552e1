#pragma once
// Two panes of a page, one above the other (an editor and its history), in a splitter the user
// drags while the page is tall enough for both at their minimum heights; on a shorter page (a
// laptop's screen) the second pane moves into a tab of its own beside the first, so that each
// keeps the rows it must show instead of both being squeezed or the page scrolling.
//
//   auto* panes = new SplitOrTabs(editor, QStringLiteral("开单"), history, QStringLiteral("历史单据"));
//   panes->keep_sizes(settings, QStringLiteral("layout/purchase_history"));   // optional
//   panes->fit_sizes([](int room) { return QList<int>{room - 300, 300}; });    // optional
//   layout->addWidget(panes, 1);
//
// The minimum height asked of the page is that of the tabs, so the page never grows past its
// room for the splitter. A widget inside a pane that takes the keyboard while its pane is not
// shown (a search box the window's Ctrl+F focuses) brings its tab forward.
#include <QList>
#include <QPointer>
#include <functional>
#include <QString>
#include <QWidget>

#include <optional>

class QSettings;

namespace split_sizes {
// Splitter sizes stored as text ("560,843"): exactly `count` whole numbers above zero separated
// by commas, blanks around them allowed; anything else gives nothing.
std::optional<QList<int>> from_text(const QString& text, int count);
// The sizes as they are stored: decimal integers joined by "," ("560,843").
QString to_text(const QList<int>& sizes);
}  // namespace split_sizes

class QSplitter;
class QTabWidget;

class SplitOrTabs : public QWidget {
    Q_OBJECT
public:
    SplitOrTabs(QWidget* first, const QString& first_title, QWidget* second, const QString& second_title,
                QWidget* parent = nullptr);
    // The panes made afterwards inside splitter(), then handed in with set_panes(): a pane built
    // elsewhere and moved in is styled again, with everything inside it. Until then the widget
    // holds nothing and asks for no room.
    SplitOrTabs(const QString& first_title, const QString& second_title, QWidget* parent = nullptr);
    void set_panes(QWidget* first, QWidget* second);

    QSplitter* splitter() const { return _splitter; }
    QTabWidget* tabs() const { return _tabs; }
    QWidget* pane(int index) const { return index == 0 ? _first : _second; }
    // True while the panes are tabs (the page is shorter than both need).
    bool tabbed() const { return _tabbed; }
    // True when `w` (or the pane it lies in) is on screen as far as the panes decide: always in
    // the splitter, only on the current tab in tabs.
    bool pane_shown(const QWidget* w) const;
    // Brings the pane holding `w` forward (in tabs: makes its tab current).
    void show_pane_of(const QWidget* w);
    // The splitter's sizes follow `settings` under `key`: written after each drag of the handle,
    // applied the first time the splitter has a height. Not owned; must outlive this widget.
    void keep_sizes(QSettings* settings, const QString& key);
    // Until the user drags the handle, and unless keep_sizes found stored sizes, the splitter's
    // sizes follow `rule` whenever the splitter's height or a pane's needs change: `rule` gets
    // the height the two panes share (the handle left out) and returns the first's and the
    // second's; an answer of another count is ignored.
    void fit_sizes(std::function<QList<int>(int room)> rule);
    // True once the sizes are the user's: dragged, or restored from the settings.
    bool sizes_chosen() const { return _sizes_chosen; }

    // The height both panes need one above the other (their minimum heights and the handle).
    int split_need() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

signals:
    void tabbed_changed(bool tabbed);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _fit();
    void _set_tabbed(bool tabbed);
    void _on_focus_changed(QWidget* now);
    void _restore_sizes();
    void _apply_rule();
    static int min_height(const QWidget* w);

    QWidget* _first = nullptr;
    QWidget* _second = nullptr;
    QString _titles[2];
    QSplitter* _splitter;
    QTabWidget* _tabs;
    QWidget* _placeholders[2];
    bool _tabbed = false;
    QList<int> _split_sizes;   // the splitter's sizes when the panes last left it
    int _split_need_seen = 0;  // split_need() then, until the width, font or style changes
    QSettings* _settings = nullptr;
    QString _sizes_key;
    bool _sizes_restored = false;
    bool _sizes_chosen = false;
    std::function<QList<int>(int)> _rule;
};
