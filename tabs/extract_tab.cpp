#include "app/main_window.h"

namespace trimora {

// The Extract tab's editors arrive with the range editors; the page stays empty until then.
void Trimora::build_extract_tab() {}

} // namespace trimora
