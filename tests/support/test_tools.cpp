#include "support/test_tools.h"

namespace trimora {

JobContext &test_context()
{
    // Never destroyed: its destructor would wait for work at the program's exit.
    static auto *context = new JobContext;
    return *context;
}

Tools test_tools(const QString &folder, std::stop_token stop)
{
    return Tools(test_context(), folder, std::move(stop));
}

} // namespace trimora
