#include "Devices/RegisterDevice.h"
#include "Core/Hex.h"

#include <cstdio>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

void RegisterDevice::Declare(RegisterDecl decl) {
  for (const auto& s : registers_) {
    if (decl.offset < s.offset + s.width && s.offset < decl.offset + decl.width) {
      throw std::logic_error(name_ + ": register " + decl.name + " overlaps " + s.name);
    }
  }
  auto index = static_cast<std::uint32_t>(registers_.size());
  values_.push_back(decl.reset & WidthMask(decl.width));
  for (std::uint64_t b = decl.offset; b < decl.offset + decl.width && b < kFlatWindow; ++b) {
    if (byOffset_.size() <= b) byOffset_.resize(b + 1, 0);
    byOffset_[b] = index + 1;
  }
  registers_.push_back(std::move(decl));
}

const RegisterDecl* RegisterDevice::Covering(std::uint64_t offset) const {
  if (offset < byOffset_.size()) {
    auto entry = byOffset_[offset];
    return entry ? &registers_[entry - 1] : nullptr;
  }
  if (offset < kFlatWindow) return nullptr;
  for (const auto& s : registers_) {
    if (offset >= s.offset && offset < s.offset + s.width) return &s;
  }
  return nullptr;
}

std::uint64_t& RegisterDevice::ValueAt(std::uint64_t offset) {
  const auto* reg = Covering(offset);
  if (!reg || reg->offset != offset) throw std::out_of_range(name_ + ": no register at " + Hex(offset));
  return values_[static_cast<std::size_t>(reg - registers_.data())];
}

void RegisterDevice::DeclareArray(const std::string& name, std::uint64_t offset, unsigned count, unsigned width,
                                  RegAccess access, bool narrow) {
  for (unsigned i = 0; i < count; ++i) {
    Declare({name + "[" + std::to_string(i) + "]", offset + i * width, width, access, 0, narrow});
  }
}

void RegisterDevice::Attach(Platform& platform, PhysAddr base, std::uint64_t size) {
  platform_ = &platform;
  base_ = base;
  for (std::size_t i = 0; i < registers_.size(); ++i) values_[i] = registers_[i].reset & WidthMask(registers_[i].width);
  platform.Memory().MapMmio(name_, base, size, this);
  OnReset();
}

Platform& RegisterDevice::Host() const {
  if (!platform_) throw std::logic_error(name_ + " is not attached to a platform");
  return *platform_;
}

void RegisterDevice::Emit(std::string_view ev, Json fields) const { Host().Tracer().Emit(name_, ev, std::move(fields)); }

void RegisterDevice::Report(const std::string& what) const {
  Host().ReportFault(Host().Bus().CurrentAccessor(), name_ + ": " + what);
}

const RegisterDecl* RegisterDevice::Find(std::uint64_t offset, unsigned width, std::uint64_t* shift) const {
  const auto* s = Covering(offset);
  if (!s) return nullptr;
  if (offset == s->offset && width == s->width) {
    *shift = 0;
    return s;
  }
  if (s->narrowAccess && width < s->width && (offset % width) == 0 && offset + width <= s->offset + s->width) {
    *shift = (offset - s->offset) * 8;
    return s;
  }
  return nullptr;
}

std::uint64_t RegisterDevice::MmioRead(PhysAddr offset, unsigned width) {
  std::uint64_t shift = 0;
  const auto* reg = Find(offset, width, &shift);
  if (!reg) {
    Report("read of undeclared or misaligned register at offset " + Hex(offset) + " width " + std::to_string(width));
    return WidthMask(width);
  }
  if (reg->access == RegAccess::WriteOnly) {
    Report("read of write-only register " + reg->name);
    return 0;
  }
  std::uint64_t value = OnRead(*reg, values_[static_cast<std::size_t>(reg - registers_.data())]);
  return (value >> shift) & WidthMask(width);
}

void RegisterDevice::MmioWrite(PhysAddr offset, unsigned width, std::uint64_t value) {
  std::uint64_t shift = 0;
  const auto* reg = Find(offset, width, &shift);
  if (!reg) {
    Report("write of undeclared or misaligned register at offset " + Hex(offset) + " width " + std::to_string(width));
    return;
  }
  if (reg->access == RegAccess::ReadOnly) {
    Report("write of read-only register " + reg->name);
    return;
  }
  auto& current = values_[static_cast<std::size_t>(reg - registers_.data())];
  std::uint64_t previous = current;
  std::uint64_t lane = WidthMask(width) << shift;
  std::uint64_t incoming = (value & WidthMask(width)) << shift;
  if (reg->access == RegAccess::WriteOneClear) {
    current &= ~incoming;
  } else {
    current = (current & ~lane) | incoming;
  }
  current &= WidthMask(reg->width);
  OnWrite(*reg, current, previous);
}

std::uint64_t RegisterDevice::Peek(std::uint64_t offset) const {
  return const_cast<RegisterDevice*>(this)->ValueAt(offset);
}

void RegisterDevice::Poke(std::uint64_t offset, std::uint64_t value) { ValueAt(offset) = value; }

}  // namespace vboard
