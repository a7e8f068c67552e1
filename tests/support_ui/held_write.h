#pragma once
// A write started while another program keeps the database to itself: the database is held from
// construction; the first turn of the window's event loop afterwards notes whether it came while
// the write was still under way (the write waits off the window's thread) and lets the database
// go, so the write goes in. A write that waits on the window's thread lets no turn come before
// it gave up.
//
//   vnk_test::HeldWrite held(store().db_file);
//   QTest::mouseClick(page->save_button, Qt::LeftButton);
//   held.returned();
//   QVERIFY(held.served());
#include <QString>
#include <QStringList>

#include <memory>

namespace vnk_test {

class HeldWrite {
public:
    explicit HeldWrite(const QString& db_file);
    ~HeldWrite();
    HeldWrite(const HeldWrite&) = delete;
    HeldWrite& operator=(const HeldWrite&) = delete;

    // Called once the click that wrote has returned.
    void returned() { returned_ = true; }
    // Whether the event loop turned while the write waited.
    bool served() const { return served_; }
    // The statements the window's thread started while the database was held.
    QStringList on_window_thread() const { return on_window_thread_; }

private:
    struct Held;
    std::unique_ptr<Held> held_;
    bool returned_ = false;
    bool served_ = false;
    QStringList on_window_thread_;
};

}  // namespace vnk_test
