#pragma once

namespace zr {

// The library's version text; one copy for the whole process.
extern const char kVersionText[];

}  // namespace zr
