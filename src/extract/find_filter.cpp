/*
 * Turns the list of type names into the set of formats it admits.
 */
#include "extract/find_filter.h"

#include <algorithm>

namespace delvaro {

FormatSet FindFilter::Formats() const {
    FormatSet wanted;
    for (const FormatRow& row : FormatTable) {
        const bool listed = std::any_of(types.begin(), types.end(),
                                        [&](const std::string& t) { return NamesFormat(t, row); });
        // An empty list takes every row, even with excludeTypes set.
        if (types.empty() || listed != excludeTypes) wanted.Add(row.id);
    }
    return wanted;
}

}  // namespace delvaro
