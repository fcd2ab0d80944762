// The page's TypeScript interfaces of the records it receives, generated from their field tables
// by `quorvane-dev records`; the output is committed as web/src/client/records.generated.ts and a
// test keeps the committed copy fresh.
#pragma once

#include <string>

namespace quorvane {

std::string page_records_typescript();

}  // namespace quorvane
