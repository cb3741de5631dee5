#pragma once

#include "media/job_context.h"
#include "media/tool_runner.h"

#include <QString>

#include <stop_token>

namespace trimora {

// The job context of the tests that need none of their own. It lives as long as the
// test program, so that no test's leftover work outlives it.
JobContext &test_context();

// Tools in test_context().
Tools test_tools(const QString &folder = {}, std::stop_token stop = {});

} // namespace trimora
