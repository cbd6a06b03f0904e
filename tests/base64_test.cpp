/*
 * Pins down base64 decoding, encoding and the cutting of a data URL to its payload. Decoding is
 * checked against exact bytes and exact failure texts, encoding against fixed strings, a round
 * trip through the decoder, and OpenSSL as an independent reference.
 */
#include "core/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace kv {
namespace {

TEST(Base64, Decode) {
  struct Case {
    std::string in, want;  // bytes, or the failure text
  };
  // Offsets count from zero and symbols are decimal character codes. In "YR==" the R stands for
  // 17, binary 010001: its top two bits finish the byte and the other four must be zero, yet are
  // 0001. Five characters fail by length, as one left over carries six bits, less than a byte.
  const Case cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGk=", "hi"},
      {"YQ==", "a"},
      {"aGVs\nbG8=", "Invalid symbol 10, offset 4."},
      {"aGVsbG8", "Invalid padding"},
      {"aGVsbG8==", "Invalid symbol 61, offset 8."},
      {"YQ=", "Invalid padding"},
      {"YR==", "Invalid last symbol 82, offset 1."},
      {"aGVsb", "Invalid input length: 5"},
      {"a===", "Invalid symbol 61, offset 1."},
      {"YQ==YQ==", "Invalid symbol 61, offset 2."},
      {"aGk=x", "Invalid symbol 61, offset 3."},
      {"a$", "Invalid symbol 36, offset 1."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.in;
  }
}

TEST(Base64, EncodeRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n : {0, 1, 2, 3, 255, 256}) {
    const auto text = base64_encode(all.substr(0, n));
    // The decoder rejects a newline, so encoded text must stay on one line at any length.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(*base64_decode(text), all.substr(0, n));
  }
}

TEST(Base64, EncodesAsTheStandardAndAsOpenSsl) {
  struct Case {
    const char *in, *want;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.want) << c.in;
  // every byte value at every position of a quad and every tail length
  std::string bytes;
  // As 131 is odd, any 256 consecutive steps yield each byte value once.
  for (int i = 0; i < 770; ++i) bytes.push_back(static_cast<char>((i * 131) & 0xFF));
  // Lengths 0 to 12 go one by one, then 109, 206, 303 and on; 97 leaves 1 when divided by 3, so
  // the tail length keeps changing.
  for (std::size_t n = 0; n <= bytes.size(); n += n < 12 ? 1 : 97) {
    // The extra byte is for the terminating NUL that EVP_EncodeBlock writes but does not count:
    // for n = 4 the buffer has 9 bytes and is cut to 8.
    std::string want(4 * ((n + 2) / 3) + 1, '\0');
    want.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                                                         reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(n))));
    EXPECT_EQ(base64_encode(bytes.substr(0, n)), want) << n;
  }
}

TEST(Base64, AfterLastComma) {
  EXPECT_EQ(after_last_comma("data:image/png;base64,QUJD"), "QUJD");
  EXPECT_EQ(after_last_comma("a,b,QUJD"), "QUJD");
  EXPECT_EQ(after_last_comma("QUJD"), "QUJD");
}

}  // namespace
}  // namespace kv
