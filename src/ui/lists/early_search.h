#pragma once
// A list searched when the typing in its search box pauses is searched as soon as each key has
// been shown instead, and its owner keeps the answer for the pause's end: the rows then change
// at once, without the search's milliseconds before the paint. The key's echo is painted
// first, so typing shows as fast as before. A search that took longer than a few milliseconds
// (a very long list) would hold the next key's echo while the user types: such a list is
// searched only when the typing pauses, as before, until one of its searches is quick again.
//
//   _early = new EarlySearch(search_box, [this] { /* search, keep the answer */ });
//   on the box's textChanged:   _early->key_typed();   (and start the pause's timer)
//   at the pause's end:         _early->timed([&] { /* search */ });   or take the kept answer
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>

#include <functional>
#include <utility>

class QLineEdit;

class EarlySearch : public QObject {
public:
    // A search longer than this is left for the typing's pause.
    static constexpr qint64 LONGEST_NS = 4'000'000;

    // `search` searches for the box's text now; it is called on the window's thread, between
    // two keys. A search longer than `longest_ns` is left for the pause.
    EarlySearch(QLineEdit* box, std::function<void()> search, qint64 longest_ns = LONGEST_NS);

    // The box's text changed: the search runs once that is shown.
    void key_typed();
    // Runs a search of the list at the pause's end (or any other), noting how long it takes.
    template <class F>
    decltype(auto) timed(F&& search)
    {
        QElapsedTimer clock;
        clock.start();
        const auto note = qScopeGuard([&] { _quick = clock.nsecsElapsed() <= _longest_ns; });
        return std::forward<F>(search)();
    }
    bool quick() const noexcept { return _quick; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void run();

    QPointer<QLineEdit> _box;
    std::function<void()> _search;
    qint64 _longest_ns;
    bool _armed = false;    // a key waits for its echo
    bool _posted = false;   // the search waits for the window's next turn
    bool _quick = true;     // the last search timed was short enough
};
