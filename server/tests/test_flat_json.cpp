// The quick reader of flat request bodies: where it accepts a text it must give what the general parser
// gives, and everything outside its shape must be left to the general parser.
#define BOOST_TEST_MODULE server_flat_json
#include "FlatJson.h"

#include <boost/test/unit_test.hpp>

using orvelle::server::parseFlatObject;
using Json = nlohmann::ordered_json;

BOOST_AUTO_TEST_CASE(accepted_texts_match_the_general_parser)
{
    const std::string vault(30000, 'A');
    const std::string accepted[] = {
        "{}",
        " \t\r\n{ } \n",
        R"({"encryptedData":")" + vault + R"(","salt":"c2FsdA==","version":1})",
        R"({ "a" : "x" , "b" : 0 , "c" : 123456789012345678 })",
        R"({"":"empty key","k":""})",
        R"({"a":"first","a":"last"})",
        R"({"a":1,"a":"now text"})",
        R"({"email":"user@example.com","password":"P4ss!{}[]:,"})",
    };
    for (const std::string& text : accepted) {
        BOOST_TEST_CONTEXT(text.substr(0, 80))
        {
            const auto flat = parseFlatObject(text);
            BOOST_REQUIRE(flat.has_value());
            BOOST_TEST(flat->dump() == Json::parse(text).dump());
        }
    }
    BOOST_TEST(parseFlatObject(accepted[2])->at("version").is_number_unsigned());
}

BOOST_AUTO_TEST_CASE(other_shapes_are_left_to_the_general_parser)
{
    const std::string declined[] = {
        "",
        "[]",
        R"("text")",
        R"({"a":"x\"y"})", // escapes
        R"({"a":"caf)"
        "\xC3\xA9"
        R"("})",                 // bytes beyond ASCII
        "{\"a\":\"tab\there\"}", // a control character
        R"({"a":-1})",           // negative
        R"({"a":01})",           // leading zero (invalid JSON)
        R"({"a":1.5})",
        R"({"a":1e3})",
        R"({"a":1234567890123456789})", // could overflow
        R"({"a":true})",
        R"({"a":null})",
        R"({"a":{"b":"c"}})",
        R"({"a":["b"]})",
        R"({"a":"x",})", // trailing comma (invalid JSON)
        R"({"a":"x"} trailing)",
        R"({"a":"x")", // unterminated
        R"({"a":"x)",
        R"({a:"x"})",
    };
    for (const std::string& text : declined)
        BOOST_TEST_CONTEXT(text)
        {
            BOOST_TEST(!parseFlatObject(text).has_value());
        }
}
