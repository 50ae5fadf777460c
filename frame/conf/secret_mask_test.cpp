#include "frame/conf/secret_mask.h"

#include <gtest/gtest.h>

namespace quarnel::frame::conf {
namespace {

TEST(MaskSecretsTest, MasksPassValuesDsnAndUrlPasswordsAndHeaderValues) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {R"({"Redis": {"Pass": "r3dis"}, "Etcd": {"pass": "etcd"}})",
       R"({"Redis": {"Pass": "******"}, "Etcd": {"pass": "******"}})"},
      {R"({"DB": {"DataSource": "quarnel:s3cret@tcp(127.0.0.1:3306)/quarnel?loc=Local"}})",
       R"({"DB": {"DataSource": "quarnel:******@tcp(127.0.0.1:3306)/quarnel?loc=Local"}})"},
      // The first ":" and the last "@" before the last "/" bound the password.
      {R"({"datasource":"u:p:a@s/s@tcp(h:1)/db?x=a@b"})",
       R"({"datasource":"u:******@tcp(h:1)/db?x=a@b"})"},
      // Without "/" the whole text is searched.
      {R"j({"DataSource":"u:pw@tcp(h)"})j", R"j({"DataSource":"u:******@tcp(h)"})j"},
      // Nothing to hide: no credentials, a user without password, an empty password.
      {R"({"DataSource":"tcp(h)/db"})", R"({"DataSource":"tcp(h)/db"})"},
      {R"({"DataSource":"root@tcp(h)/db"})", R"({"DataSource":"root@tcp(h)/db"})"},
      {R"({"DataSource":"root:@/db"})", R"({"DataSource":"root:@/db"})"},
      {R"({"Pass": ""})", R"({"Pass": ""})"},
      // Escapes are read before matching and the masked value is written plainly.
      {R"({"P\u0061ss": "a\"b"})", R"({"P\u0061ss": "******"})"},
      {R"({"DataSource":"u:p\u0040x@h/d"})", R"({"DataSource":"u:******@h/d"})"},
      // Header values are hidden, header names and empty values stay.
      {R"({"Telemetry": {"OtlpHeaders": {"Authorization": "Bearer t0k", "X-Tenant": ""}}})",
       R"({"Telemetry": {"OtlpHeaders": {"Authorization": "******", "X-Tenant": ""}}})"},
      {R"({"otlpheaders":{"A":12345,"B":true,"C":null}})",
       R"({"otlpheaders":{"A":******,"B":******,"C":******}})"},
      // Nested and listed values of a mistyped group, and a whole value in place of the group.
      {R"({"OtlpHeaders": {"A": ["x", {"B": "y"}]}, "Name": "kept"})",
       R"({"OtlpHeaders": {"A": ["******", {"B": "******"}]}, "Name": "kept"})"},
      {R"({"OtlpHeaders": ["a", 1], "Name": "kept"})",
       R"({"OtlpHeaders": ["******", ******], "Name": "kept"})"},
      {R"({"OtlpHeaders": "Bearer t0k"})", R"({"OtlpHeaders": "******"})"},
      // A value that merely precedes a ":" is no key; a broken group runs to the end.
      {R"({"OtlpHeaders": {"A": "v1": "v2"}})", R"({"OtlpHeaders": {"A": "******": "******"}})"},
      {"{\"OtlpHeaders\": {\"A\": \"open\n, \"B\": s3cret,,",
       "{\"OtlpHeaders\": {\"A\": \"******\n, \"B\": ******,,"},
      // The password of a collector or report URL.
      {R"({"Telemetry": {"Endpoint": "http://admin:s3cret@zipkin:9411/api"}, "MetricsUrl": )"
       R"("https://r:pw@h/report", "endpoint": "127.0.0.1:4317"})",
       R"({"Telemetry": {"Endpoint": "http://admin:******@zipkin:9411/api"}, "MetricsUrl": )"
       R"("https://r:******@h/report", "endpoint": "127.0.0.1:4317"})"},
      {"{\"Endpoint\": http://u:s3cret@h/x, \"Name\": 1}",
       "{\"Endpoint\": http://u:******@h/x, \"Name\": 1}"},
      // Other keys, and texts that merely look like the names, are kept.
      {R"({"Password": "x", "User": "Pass", "v": ["Pass", "y"]})",
       R"({"Password": "x", "User": "Pass", "v": ["Pass", "y"]})"},
      // Broken documents: bare values and unterminated strings.
      {"{\"Pass\": s3cret, \"Key\": 1}", "{\"Pass\": ******, \"Key\": 1}"},
      {"{\"Pass\": 12345}", "{\"Pass\": ******}"},
      {"{\"Pass\": \"unterminated\n}", "{\"Pass\": \"******\n}"},
      {"{\"Pass\": \"no end", "{\"Pass\": \"******"},
      {"{\"Pass\"", "{\"Pass\""},
      {"{\"Pass\":", "{\"Pass\":"},
      {"{\"Pass\": , }", "{\"Pass\": , }"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace quarnel::frame::conf
