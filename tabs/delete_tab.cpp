#include "app/main_window.h"

namespace trimora {

// The Delete tab's editors arrive with the range editors; the page stays empty until then.
void Trimora::build_delete_tab() {}

} // namespace trimora
