#pragma once
// What the feedback form needs of the process before it has threads.

// Sets what the feedback window's toolkit reads from the environment, while
// the process still has one thread (setenv is not safe beside other
// threads). A variable the user set is left as it is.
void PrepareFeedbackWindowEnvironment();
