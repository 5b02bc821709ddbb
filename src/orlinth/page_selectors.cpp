/*
 * Fills a JSON object from the selector table; a repeated name would overwrite.
 */
#include "page_selectors.h"

namespace orlinth {

Json sel_json() {
    Json sel = Json::object();
    for (const auto& entry : SEL)
        sel[entry.name] = entry.css;
    return sel;
}

} // namespace orlinth
