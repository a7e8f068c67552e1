#include "ui/widgets/layout/split_or_tabs.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>

#include <algorithm>
#include <limits>

#include "base/guard.h"
#include "text/text_util.h"

namespace split_sizes {

std::optional<QList<int>> from_text(const QString& text, int count)
{
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != count)
        return std::nullopt;
    QList<int> sizes;
    for (const QString& f : fields) {
        if (is_blank(f))
            return std::nullopt;
        const std::optional<qint64> n = integer_value(f);
        if (!n || *n <= 0 || *n > std::numeric_limits<int>::max())
            return std::nullopt;
        sizes << int(*n);
    }
    return sizes;
}

QString to_text(const QList<int>& sizes)
{
    QStringList parts;
    for (int s : sizes)
        parts << QString::number(s);
    return parts.join(QLatin1Char(','));
}

}  // namespace split_sizes

SplitOrTabs::SplitOrTabs(QWidget* first, const QString& first_title, QWidget* second, const QString& second_title,
                         QWidget* parent)
    : SplitOrTabs(first_title, second_title, parent)
{
    set_panes(first, second);
}

void SplitOrTabs::set_panes(QWidget* first, QWidget* second)
{
    _first = first;
    _second = second;
    _splitter->addWidget(_first);
    _splitter->addWidget(_second);
    updateGeometry();
}

SplitOrTabs::SplitOrTabs(const QString& first_title, const QString& second_title, QWidget* parent)
    : QWidget(parent), _titles{first_title, second_title}
{
    _splitter = new QSplitter(Qt::Vertical, this);
    _splitter->setChildrenCollapsible(false);
    _tabs = new QTabWidget(this);
    _tabs->setDocumentMode(true);
    // The panes as tabs are a page's own sub-pages: they take the look of the window's second
    // row of page tabs.
    _tabs->setObjectName(QStringLiteral("NavInner"));
    // The tabs stand ready with empty pages, so their own room is known while the panes sit in
    // the splitter.
    for (int i = 0; i < 2; ++i) {
        _placeholders[i] = new QWidget;
        _tabs->addTab(_placeholders[i], _titles[i]);
    }
    _tabs->hide();
    connect(_splitter, &QSplitter::splitterMoved, this, [this] {
        _sizes_chosen = true;
        if (_settings && !_tabbed)
            _settings->setValue(_sizes_key, split_sizes::to_text(_splitter->sizes()));
    });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { guarded("SplitOrTabs::focus", [&] { _on_focus_changed(now); }); });
}

int SplitOrTabs::min_height(const QWidget* w)
{
    return std::max(w->minimumSizeHint().height(), w->minimumHeight());
}

int SplitOrTabs::split_need() const
{
    if (!_first || !_second)
        return 0;
    return min_height(_first) + min_height(_second) + _splitter->handleWidth();
}

QSize SplitOrTabs::minimumSizeHint() const
{
    const QSize chrome = _tabs->minimumSizeHint();
    if (_tabbed || !_first || !_second)
        return chrome;
    const int width = std::max({chrome.width(), _first->minimumSizeHint().width(), _second->minimumSizeHint().width()});
    return {width, chrome.height() + std::max(min_height(_first), min_height(_second))};
}

QSize SplitOrTabs::sizeHint() const
{
    return _tabbed ? _tabs->sizeHint() : _splitter->sizeHint();
}

bool SplitOrTabs::pane_shown(const QWidget* w) const
{
    if (!_tabbed)
        return true;
    for (QWidget* pane : {_first, _second})
        if (pane && (w == pane || pane->isAncestorOf(w)))
            return _tabs->currentWidget() == pane;
    return true;
}

void SplitOrTabs::show_pane_of(const QWidget* w)
{
    if (!_tabbed)
        return;
    for (QWidget* pane : {_first, _second})
        if (pane && (w == pane || pane->isAncestorOf(w)) && _tabs->currentWidget() != pane)
            _tabs->setCurrentWidget(pane);
}

void SplitOrTabs::keep_sizes(QSettings* settings, const QString& key)
{
    _settings = settings;
    _sizes_key = key;
    _sizes_restored = false;
    if (!_tabbed && _splitter->height() > 0) {
        _restore_sizes();
        _apply_rule();
    }
}

void SplitOrTabs::_restore_sizes()
{
    if (_sizes_restored || !_settings)
        return;
    _sizes_restored = true;
    if (const auto sizes = split_sizes::from_text(_settings->value(_sizes_key, QString()).toString(), 2)) {
        _sizes_chosen = true;
        _splitter->setSizes(*sizes);
    }
}

void SplitOrTabs::fit_sizes(std::function<QList<int>(int room)> rule)
{
    _rule = std::move(rule);
    if (!_tabbed && _splitter->height() > 0)
        _apply_rule();
}

void SplitOrTabs::_apply_rule()
{
    if (!_rule || _sizes_chosen)
        return;
    const QList<int> sizes = _rule(std::max(_splitter->height() - _splitter->handleWidth(), 0));
    if (sizes.size() == 2 && sizes != _splitter->sizes())
        _splitter->setSizes(sizes);
}

void SplitOrTabs::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At another width the panes' rows wrap anew: what the splitter needed is measured again.
    if (event->oldSize().width() != width())
        _split_need_seen = 0;
    guarded("SplitOrTabs::resizeEvent", [&] { _fit(); });
}

bool SplitOrTabs::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _split_need_seen = 0;
    // A pane asks for another minimum (a font change, rows that need more room).
    if (event->type() == QEvent::LayoutRequest)
        guarded("SplitOrTabs::fit", [&] {
            updateGeometry();
            _fit();
        });
    return handled;
}

void SplitOrTabs::_fit()
{
    if (!_first || !_second)
        return;
    // A pane may need less as a tab than in the splitter (a form that drops its separators):
    // while tabbed, the splitter's need is the one it had when the panes left it, or the two
    // would take turns for good at a height between the two needs.
    if (height() > 0)
        _set_tabbed(height() < (_tabbed ? std::max(split_need(), _split_need_seen) : split_need()));
    QWidget* shown = _tabbed ? static_cast<QWidget*>(_tabs) : _splitter;
    if (shown->geometry() != rect())
        shown->setGeometry(rect());
    if (!_tabbed && _splitter->height() > 0) {
        _restore_sizes();
        _apply_rule();
    }
}

void SplitOrTabs::_set_tabbed(bool tabbed)
{
    if (tabbed == _tabbed)
        return;
    // Moving a widget to another parent takes the keyboard from it: give it back after.
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (focus && !isAncestorOf(focus))
        focus = nullptr;
    const int current = _tabs->currentIndex();
    _tabbed = tabbed;
    if (tabbed) {
        _split_need_seen = split_need();
        // Sizes of a splitter not laid out yet are no sizes to come back to.
        const QList<int> sizes = _splitter->sizes();
        if (std::all_of(sizes.cbegin(), sizes.cend(), [](int size) { return size > 0; }))
            _split_sizes = sizes;
        for (int i = 0; i < 2; ++i) {
            _tabs->removeTab(i);
            _tabs->insertTab(i, i == 0 ? _first : _second, _titles[i]);
            _placeholders[i]->setParent(this);
            _placeholders[i]->hide();
        }
        _tabs->setCurrentIndex(std::max(current, 0));
        _splitter->hide();
        _tabs->show();
    } else {
        for (int i = 0; i < 2; ++i) {
            _tabs->removeTab(i);
            _tabs->insertTab(i, _placeholders[i], _titles[i]);
        }
        _splitter->addWidget(_first);
        _splitter->addWidget(_second);
        _first->show();
        _second->show();
        if (_split_sizes.size() == 2)
            _splitter->setSizes(_split_sizes);
        _tabs->hide();
        _splitter->show();
    }
    (tabbed ? static_cast<QWidget*>(_tabs) : _splitter)->setGeometry(rect());
    if (focus) {
        show_pane_of(focus);
        focus->setFocus();
    }
    updateGeometry();
    emit tabbed_changed(_tabbed);
}

void SplitOrTabs::_on_focus_changed(QWidget* now)
{
    if (now && _tabbed && !now->isVisible())
        show_pane_of(now);
}
