/*
 * Identifies a downloaded package by comparing its leading bytes with fixed signatures. The zip
 * forms are tried first, then the executable and compound-file prefixes, and anything unmatched is
 * an error.
 */
#include "plugins/updater/package_format.h"

#include <algorithm>
#include <initializer_list>

namespace velmio {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
  // The size check keeps std::equal from reading past a package shorter than the signature, so an
  // empty package matches nothing.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

Result<PackageFormat> recognise_package(std::span<const std::uint8_t> bytes) {
  // Any of four zip prefixes counts, one of them eight bytes long.
  if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) ||
      starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageFormat::Zip;
  }
  if (starts_with(bytes, {0x4D, 0x5A})) return PackageFormat::NsisInstaller;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return PackageFormat::MsiPackage;
  }
  return Error{"invalid updater binary format"};
}

}  // namespace velmio
