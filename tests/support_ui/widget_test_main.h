#pragma once
#include <QApplication>

#include "support/test_env.h"

// Qt Test entry for tests with widgets.
#define VNK_WIDGET_TEST_MAIN(TestObject) VNK_DEFINE_TEST_RUNNER(TestObject, QApplication)
