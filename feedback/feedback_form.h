// SPDX-License-Identifier: MIT
#pragma once
// What the feedback form needs of the process before it has threads.

// Sets what the feedback window's toolkit reads from the environment, while
// the process still has one thread (setenv is not safe beside other
// threads). A variable the user set is left as it is, but for those that
// would open the page to WebKit's remote inspector, which are removed, and
// LANGUAGE is made to exist (empty when it was not set).
void PrepareFeedbackWindowEnvironment();
