#include "util/regular_file.h"

#include <filesystem>
#include <system_error>

FILE* OpenRegularFile(const char* path, long long* size) {
  // Looked at before opening: opening a FIFO would wait for a writer.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return nullptr;
  const auto bytes = std::filesystem::file_size(path, error);
  if (error) return nullptr;
  FILE* file = std::fopen(path, "rb");
  if (file != nullptr) *size = static_cast<long long>(bytes);
  return file;
}
