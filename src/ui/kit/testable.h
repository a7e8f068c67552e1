#pragma once
// A page's or a dialog's widgets and state are private. Its unit test reaches them as a friend:
// the class names its test class with this one macro (KMyMoney's unit-testable friend), which is
// Test<Class> ("TestBillTab" for BillTab) and the page's probe <Class>Probe, the one struct
// (under tests/support_ui) through which tests of other classes and the benches reach what no
// public operation shows.
//
//   class BillTab : public QWidget {
//       Q_OBJECT
//       VNK_TESTABLE(BillTab);
//   public: ...
#define VNK_TESTABLE(Class)    \
    friend class Test##Class;   \
    friend struct Class##Probe
