#pragma once
#include <functional>

// Whether long work lets the thread's event loop turn while it runs (the window keeps painting
// and answering), told without any timing:
//
//   QVERIFY(vnk_test::answering([&] { save(); }, [&] { seen_meanwhile = what_the_file_holds(); }));
namespace vnk_test {

// Runs `work`, and `meanwhile` at the first turn of the thread's event loop after `work` began;
// true when that turn came before `work` returned (its long part ran off this thread while the
// loop kept turning).
bool answering(const std::function<void()>& work, const std::function<void()>& meanwhile);

}  // namespace vnk_test
