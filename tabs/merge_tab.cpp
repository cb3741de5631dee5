#include "app/main_window.h"

namespace trimora {

// The Merge tab's list arrives with the merge editor; the page stays empty until then.
void Trimora::build_merge_tab() {}

} // namespace trimora
