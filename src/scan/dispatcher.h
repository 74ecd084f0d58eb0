// The signature walk over every position of the current chunk.
#pragma once

namespace delvaro {

void DispatchSignatures();

}  // namespace delvaro
