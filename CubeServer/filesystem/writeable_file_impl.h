// The writer over one handle, opened for writing, created when missing and
// never truncated on opening. The close mode decides what the destructor does
// with a handle that is still open (file_factory.h).
#pragma once

#include <cstdint>
#include <string>

#include "CubeServer/filesystem/file_handle.h"
#include "CubeServer/filesystem/writeable_file.h"
#include "platform/base/total_timer.h"

namespace ZrFileSystem {

class WriteableFileImpl : public virtual WriteableFile {
 public:
  WriteableFileImpl(const std::u16string& path, int32_t closeMode);
  ~WriteableFileImpl() override;

  const std::u16string& GetName() const override { return file_.Path(); }
  bool IsSameFileAtPath(ZrBase::Message* errors) const override { return file_.IsSameFileAtPath(errors); }
  int64_t GetSize() const override { return file_.GetSize(); }
  int64_t GetPosition() const override { return file_.GetPosition(); }
  void MovePosition(int64_t delta) override { file_.MovePosition(delta); }
  void SetPosition(int64_t offset) override { file_.SetPosition(offset); }
  int64_t SetPositionToEnd() override { return file_.SetPositionToEnd(); }

  void Write(const void* data, uint64_t size) override;
  void WriteString(const char* text, uint64_t length) override;
  void WriteInt32(const int32_t& value) override;
  void Flush() override;
  void StartWriteBackAsWritten() override { writeBack_ = true; }
  void StartFlush() override { static_cast<void>(ZrWin32::StartFlushFileBuffers(file_.Handle())); }
  void Truncate() override;
  void Close() override;
  ZrBase::TotalTimer& GetIOTimer() override { return ioTimer_; }
  ZrBase::TotalTimer& GetLockTimer() override { return lockTimer_; }
  bool Lock(bool failImmediately) override;
  void Unlock() override;

 private:
  const int32_t closeMode_;
  FileHandle file_;
  bool locked_ = false;
  bool writeBack_ = false;
  uint64_t notStarted_ = 0;  // bytes written since the last write-back start
  ZrBase::TotalTimer ioTimer_;
  ZrBase::TotalTimer lockTimer_;
};

}  // namespace ZrFileSystem
