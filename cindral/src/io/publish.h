// The only writer of outputs. Every file is written to an unnamed temporary file in its
// destination folder (O_TMPFILE), flushed to disk and published under its final name with
// linkat, which never replaces an existing file; a taken name gets a numbered variant
// ("name-2.ext", "name-3.ext", ...). Where the folder's file system lacks O_TMPFILE, a hidden
// named temporary file is linked and removed instead. A killed run leaves no file under a
// final name.
#pragma once

#include <string>

#include "io/bytes.h"
#include "util/result.h"

namespace cindral {

// Links the written temporary file to `name` in `dirfd`: `fd` is the O_TMPFILE descriptor, or
// -1 with `temp_name` the named temporary file. Gives 0 or an errno value. Tests replace it to
// reach the failures of file systems without hard links.
using LinkFn = int (*)(int fd, int dirfd, const char* temp_name, const char* name);
int system_link(int fd, int dirfd, const char* temp_name, const char* name);

struct PublishOptions {
  LinkFn link = system_link;
  bool allow_tmpfile = true;  // false forces the named temporary file
};

// Creates the folder with its parents. Failure gives output_folder_unwritable {output_dir}.
Status ensure_folder(const std::string& dir);

// A file written and flushed in its destination folder that has no final name yet. It goes
// away unless published: with the object, or with the process when the run is killed.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // The bytes as the folder holds them. Codes: conversion_failed {reason}.
  Result<Bytes> read_back() const;

  // Links the file as `name` or a numbered variant; gives the path really written. Codes as
  // publish_file's. The file is gone after a failure.
  Result<std::string> publish(const std::string& name);

 private:
  friend Result<StagedFile> stage_file(const std::string&, ByteSpan, const PublishOptions&);
  StagedFile() = default;
  void drop();

  std::string dir_, temp_name_;  // temp_name_ empty: an unnamed (O_TMPFILE) file
  int dirfd_ = -1, fd_ = -1;
  LinkFn link_ = system_link;
};

// Writes `data` into `dir` under no final name. Codes as publish_file's.
Result<StagedFile> stage_file(const std::string& dir, ByteSpan data,
                              const PublishOptions& options = {});

// Publishes `data` as `dir`/`name` or a numbered variant; gives the path really written.
// Codes: output_folder_unwritable {output_dir}, output_publication_unavailable {output_dir},
// conversion_failed {reason} for other write failures (a full disk, for instance).
Result<std::string> publish_file(const std::string& dir, const std::string& name, ByteSpan data,
                                 const PublishOptions& options = {});

// "name-<n>.ext" for n >= 2, the name itself for n == 1.
std::string numbered_name(const std::string& name, int n);

// The folder part of a path ("." when it has none) and its last component.
std::string parent_folder(const std::string& path);

}  // namespace cindral
