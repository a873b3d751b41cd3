// The FTP upload of the log pages as the server holds it: the upload under way, which runs beside the
// checks, and whether pages were written while it ran (what the upload does is maintenance/ftp_upload.h).
#pragma once

#include <memory>

#include "platform/loop.h"

namespace kestrova {

struct FtpUpload;

struct FtpUploadState {
  std::shared_ptr<FtpUpload> run;  // the upload under way; none between uploads
  OwnedTimer steps;                // moves the upload on while it runs
  bool pagesWaiting{};             // pages written since the upload under way began: another follows it
};

}  // namespace kestrova
