// SPDX-License-Identifier: MIT
// NumPy's .npy array files, as far as motion-capture recordings need them:
// a two-dimensional (or one-dimensional) array of little-endian float64 in
// C order.
//
// Layout:
//   bytes 0-5   "\x93NUMPY"
//   byte 6, 7   major and minor version: 1.0 (then a u16 header length) or
//               2.0 and 3.0 (a u32 header length), little-endian
//   header      a Python dict literal of that many bytes (latin-1 for 1.0
//               and 2.0, UTF-8 for 3.0; the keys read here are ASCII), padded
//               with spaces and ending in '\n':
//                 {'descr': '<f8', 'fortran_order': False, 'shape': (N, 4), }
//   data        product(shape) values of 8 bytes each, nothing after them
//
// Only 'descr' '<f8' (or the byte-order-free '=f8' and '|f8', which mean
// the same on a little-endian file) and 'fortran_order' False are taken;
// anything else is an NpyError that says what the file holds and what this
// reader takes. Every error names the file and the byte offset.
#ifndef ORTHOPOSE_FORMATS_NPY_H
#define ORTHOPOSE_FORMATS_NPY_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <orthopose/formats_export.h>

namespace orthopose::formats {

class ORTHOPOSE_FORMATS_EXPORT NpyError : public std::runtime_error {
public:
    // "file: byte offset: what"
    NpyError(const std::string &file, std::size_t offset, const std::string &what);

    const std::string &file() const { return file_; }
    std::size_t offset() const { return offset_; }

private:
    std::string file_;
    std::size_t offset_;
};

struct NpyArray {
    // The dimensions, outermost first; empty for a scalar (one value).
    std::vector<std::size_t> shape;
    // Every value in C order: element (r, c) of an N x M array at r M + c.
    std::vector<double> values;

    // shape[0] for an array of at least one dimension, 1 for a scalar.
    std::size_t rows() const { return shape.empty() ? 1 : shape[0]; }
    // The product of the dimensions after the first (1 for one dimension).
    ORTHOPOSE_FORMATS_EXPORT std::size_t columns() const;
    double at(std::size_t row, std::size_t column) const { return values[row * columns() + column]; }
};

ORTHOPOSE_FORMATS_EXPORT NpyArray ReadNpy(const std::filesystem::path &path);
// The same on bytes in memory; source names them in messages.
ORTHOPOSE_FORMATS_EXPORT NpyArray ParseNpy(std::span<const std::uint8_t> bytes, const std::string &source);

// The bytes of a version 1.0 file of the array ('<f8', C order), which
// ParseNpy reads back to the same array. std::invalid_argument when the
// shape's product is not the number of values.
ORTHOPOSE_FORMATS_EXPORT std::vector<std::uint8_t> EncodeNpy(const NpyArray &array);

} // namespace orthopose::formats

#endif
