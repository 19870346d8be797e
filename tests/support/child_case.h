#pragma once
// Test cases that must run in a process of their own: GTK initialises once
// per process and its thread never ends, and GTK ends the whole process when
// its X server goes. Such a case runs this test program again, filtered to
// itself, and leaves the child with _exit before the X server is gone.
//
//   TEST(Suite, Case) {
//       if (!testsupport::run_case_in_child()) return;  // the parent's part ends here
//       ...                                             // the child's work
//       testsupport::end_child_case();                  // before the XSession goes
//   }

namespace testsupport {

// True in the child of a case run by run_case_in_child.
bool in_child_case();
// In the parent: runs the current case in a child (at most `timeout_s`),
// expects it to pass and returns false. In the child: returns true.
bool run_case_in_child(double timeout_s = 120.0);
// In the child: flushes and ends the process with the case's verdict.
// Nothing in the parent.
void end_child_case();

// Runs `body` as the whole of the current case in a child process; its
// locals are gone before the child ends.
template <typename F>
void in_own_process(F body, double timeout_s = 120.0) {
    if (!run_case_in_child(timeout_s)) return;
    body();
    end_child_case();
}

}  // namespace testsupport
