// The common face of a register-level device model. A model declares its
// registers (offset, width, access kind, reset value); the bus face
// dispatches every MMIO access to the declared register, applies the access
// kind, and reports an access to an undeclared or misaligned register (in
// strict mode that ends the boot). A model is persistent across boots: at
// each power-on it is attached to the new platform, maps its registers and
// resets them; state it keeps on purpose (a flash array) survives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"
#include "Core/Trace.h"

namespace vboard {

class Platform;

enum class RegAccess {
  ReadWrite,
  ReadOnly,       // writes are reported and ignored
  WriteOnly,      // reads return 0 and are reported
  WriteOneClear,  // writing 1 clears a bit
};

struct RegisterDecl {
  std::string name;
  std::uint64_t offset = 0;
  unsigned width = 4;             // bytes
  RegAccess access = RegAccess::ReadWrite;
  std::uint64_t reset = 0;
  bool narrowAccess = false;      // byte and word accesses inside the register are allowed
};

class RegisterDevice : public MmioDevice {
 public:
  explicit RegisterDevice(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }

  // Power-on: attach to the new platform, map the register window and reset
  // every register to its reset value.
  void Attach(Platform& platform, PhysAddr base, std::uint64_t size);
  void Detach() { platform_ = nullptr; }
  bool Attached() const { return platform_ != nullptr; }
  PhysAddr Base() const { return base_; }

  std::uint64_t MmioRead(PhysAddr offset, unsigned width) final;
  void MmioWrite(PhysAddr offset, unsigned width, std::uint64_t value) final;

  // Control face for models and tests: register values by offset.
  std::uint64_t Peek(std::uint64_t offset) const;
  void Poke(std::uint64_t offset, std::uint64_t value);
  const std::vector<RegisterDecl>& Registers() const { return registers_; }

 protected:
  void Declare(RegisterDecl decl);
  void DeclareArray(const std::string& name, std::uint64_t offset, unsigned count, unsigned width, RegAccess access,
                    bool narrow = false);
  // Hooks: a read returns the register's value after OnRead; a write has been
  // applied to the register (by access kind) when OnWrite runs.
  virtual std::uint64_t OnRead(const RegisterDecl& reg, std::uint64_t value) { return value; }
  virtual void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) {}
  virtual void OnReset() {}

  Platform& Host() const;
  void Emit(std::string_view ev, Json fields = Json::object()) const;
  void Report(const std::string& what) const;

 private:
  const RegisterDecl* Find(std::uint64_t offset, unsigned width, std::uint64_t* shift) const;
  // The register that covers byte `offset`, or nullptr.
  const RegisterDecl* Covering(std::uint64_t offset) const;
  std::uint64_t& ValueAt(std::uint64_t offset);

  std::string name_;
  Platform* platform_ = nullptr;
  PhysAddr base_ = 0;
  std::vector<RegisterDecl> registers_;
  std::vector<std::uint64_t> values_;  // by declaration index
  // For every byte offset of the window up to the last register's end (at
  // most kFlatWindow bytes), 1 + the index of the register covering it, or 0.
  static constexpr std::uint64_t kFlatWindow = 0x10000;
  std::vector<std::uint32_t> byOffset_;
};

}  // namespace vboard
