// Address splitting.
#include <gtest/gtest.h>

#include "web/url.h"

namespace qv {
namespace {

// One address with what each reading of it must give. The table fills the fields by position, so a
// new field has to be added to the rows in the same place.
struct UrlCase {
  Text address, host, hostWithPort, domain, path;
  // The default when the address names no port is 80, or 443 for https. Text after the colon is
  // read as a leading number: "8x" gives 8 and "abc" gives 0.
  int port;
};

TEST(UrlSplitting, Table) {
  const UrlCase cases[] = {
      {"HTTP://Example.COM:8080/Dir/a.php?x=1", "example.com", "example.com:8080", "example.com",
       "/Dir/a.php?x=1", 8080},
      {"example.com", "example.com", "example.com", "example.com", "/", 80},
      {"https://example.com", "example.com", "example.com", "example.com", "/", 443},
      {"HTTPS://example.com/a", "example.com", "example.com", "example.com", "/a", 443},
      {"http://a.b.example.com/x", "a.b.example.com", "a.b.example.com", "example.com", "/x", 80},
      {"http://localhost/", "localhost", "localhost", "localhost", "/", 80},
      {"http://example.com:abc/", "example.com", "example.com:abc", "example.com", "/", 0},
      {"http://example.com?x=1", "example.com?x=1", "example.com?x=1", "example.com?x=1", "/", 80},
      {"example.com/?u=http://other.example.org/", "other.example.org", "other.example.org", "example.org",
       "/", 80},
      {"ftp://files.example.com/", "ftp", "ftp:", "ftp", "//files.example.com/", 0},
      {"http://user:pw@example.com/", "user", "user:pw@example.com", "user", "/", 0},
      {"http://user:8x@example.com/", "user", "user:8x@example.com", "user", "/", 8},
      {"https://127.0.0.5:9000/list?h=AB", "127.0.0.5", "127.0.0.5:9000", "0.5", "/list?h=AB", 9000},
      {"127.0.0.1:8080", "127.0.0.1", "127.0.0.1:8080", "0.1", "/", 8080},
      {"", "", "", "", "/", 80},
      {"http://", "", "", "", "//", 80},
      {"http://中文.example.com/路径", "中文.example.com", "中文.example.com", "example.com", "/路径", 80},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(UrlHost(c.address), c.host);
    EXPECT_EQ(UrlHost(c.address, false, true), c.hostWithPort);
    EXPECT_EQ(UrlHost(c.address, true), c.domain);
    EXPECT_EQ(UrlPort(c.address), c.port);
    EXPECT_EQ(UrlPath(c.address), c.path);
  }
  // The domain form drops a written port, and a leading dot does not count as a part.
  EXPECT_EQ(UrlHost("http://a.b.example.com:81/", true), "example.com");
  EXPECT_EQ(UrlHost(".a.example.com", true), "example.com");
  EXPECT_EQ(UrlHost(".a.example.com"), ".a.example.com");
}

}  // namespace
}  // namespace qv
