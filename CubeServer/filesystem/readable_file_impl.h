// The reader over one handle, opened on an existing file for reading.
#pragma once

#include <cstdint>
#include <string>

#include "CubeServer/filesystem/file_handle.h"
#include "CubeServer/filesystem/readable_file.h"
#include "platform/base/total_timer.h"

namespace ZrFileSystem {

// Name, size, position and the same-file test go straight to the handle, so a SetPosition between
// two reads decides where the next one starts. A class that joins this reader with the writer
// inherits two overriders of each GenericFile operation and has to supply its own.
class ReadableFileImpl : public virtual ReadableFile {
 public:
  explicit ReadableFileImpl(const std::u16string& path);
  ~ReadableFileImpl() override = default;

  const std::u16string& GetName() const override { return file_.Path(); }
  bool IsSameFileAtPath(ZrBase::Message* errors) const override { return file_.IsSameFileAtPath(errors); }
  int64_t GetSize() const override { return file_.GetSize(); }
  int64_t GetPosition() const override { return file_.GetPosition(); }
  void MovePosition(int64_t delta) override { file_.MovePosition(delta); }
  void SetPosition(int64_t offset) override { file_.SetPosition(offset); }
  int64_t SetPositionToEnd() override { return file_.SetPositionToEnd(); }

  void ReadAvailable(ZrDataType::Binary& buffer, uint64_t maximum) override;
  void Read(void* data, uint64_t size) override;
  void ReadInt32(int32_t& value) override;
  void ReadLine(ZrDataType::Binary& buffer) override;
  // Handed out for symmetry with the writer; reading is not timed.
  ZrBase::TotalTimer& GetIOTimer() override { return ioTimer_; }
  ZrBase::TotalTimer& GetLockTimer() override { return lockTimer_; }
  bool Lock(bool failImmediately) override;
  void Unlock() override;

 private:
  // Owns the open file and its position; the object keeps no read-ahead data of its own, so the
  // position is exact after each successful call.
  FileHandle file_;
  // True only after a Lock that succeeded; a conflict, a throw or Unlock leaves it false.
  bool locked_ = false;
  ZrBase::TotalTimer ioTimer_;
  ZrBase::TotalTimer lockTimer_;
};

}  // namespace ZrFileSystem
