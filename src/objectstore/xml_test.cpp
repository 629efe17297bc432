#include "objectstore/xml.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace s3timer::objectstore {
namespace {

// Parses a copy of the text; the copy lives as long as the fixture's document.
class XmlTest : public ::testing::Test {
 protected:
  Status Load(std::string text) {
    buffer_ = std::move(text);
    return document_.Load(buffer_);
  }
  pugi::xml_node Root() const { return document_.Root(); }

 private:
  std::string buffer_;
  XmlDocument document_;
};

TEST_F(XmlTest, EmptyDocumentsAreEof) {
  for (std::string text : {"", " \r\n\t ", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                           "<!-- nothing -->", "plain text"}) {
    Status loaded = Load(text);
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().text(), "EOF") << text;
  }
}

TEST_F(XmlTest, MalformedDocumentNamesTheOffset) {
  Status loaded = Load("<a><b></a>");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text(), "EOF");
  EXPECT_NE(loaded.error().text().find("offset"), std::string::npos) << loaded.error().text();
}

TEST_F(XmlTest, DeclaredEncodingMustBeUtf8) {
  EXPECT_TRUE(Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"));
  EXPECT_TRUE(Load("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"));
  EXPECT_TRUE(Load("<?xml version=\"1.0\"?><a/>"));
  EXPECT_TRUE(Load("\xEF\xBB\xBF<a/>"));  // a UTF-8 byte-order mark
  Status latin = Load("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
  ASSERT_FALSE(latin);
  EXPECT_NE(latin.error().text().find("ISO-8859-1"), std::string::npos);
}

TEST_F(XmlTest, ElementsMatchByLocalNameWithCase) {
  ASSERT_TRUE(
      Load("<s3:ListBucketResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
           "<s3:Name>b</s3:Name><name>wrong case</name>"
           "<Contents><Key>one</Key></Contents><s3:Contents><s3:Key>two</s3:Key></s3:Contents>"
           "<Other/><Contents><Key>three</Key></Contents>"
           "</s3:ListBucketResult>"));
  EXPECT_EQ(LocalName(Root()), "ListBucketResult");
  EXPECT_EQ(ChildText(Root(), "Name"), "b");
  EXPECT_EQ(ChildText(Root(), "Missing"), "");
  EXPECT_FALSE(FirstChild(Root(), "name:"));

  std::vector<std::string_view> keys;
  for (pugi::xml_node contents : NamedChildren(Root(), "Contents")) {
    keys.push_back(ChildText(contents, "Key"));
  }
  EXPECT_EQ(keys, (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_EQ(NamedChildren(Root(), "Nothing").begin(), NamedChildren(Root(), "Nothing").end());
}

TEST(LocalNameTest, ColonAtAnEndIsNoPrefix) {
  EXPECT_EQ(LocalName("a:b"), "b");
  EXPECT_EQ(LocalName("b"), "b");
  EXPECT_EQ(LocalName(":b"), ":b");
  EXPECT_EQ(LocalName("a:"), "a:");
}

TEST_F(XmlTest, TextIsDecodedAndKeepsItsSpaces) {
  ASSERT_TRUE(
      Load("<r>\n  <Key>a &amp; b&lt;&#x41;</Key>\n  <Space> </Space>\n  <Empty/>\n"
           "  <Cdata><![CDATA[x<y]]></Cdata>\n  <Split>one<!-- c -->two<![CDATA[three]]></Split>\n"
           "  <Crlf>a\r\nb</Crlf>\n</r>"));
  EXPECT_EQ(ChildText(Root(), "Key"), "a & b<A");
  EXPECT_EQ(ChildText(Root(), "Space"), " ");
  EXPECT_EQ(ChildText(Root(), "Empty"), "");
  EXPECT_EQ(ChildText(Root(), "Cdata"), "x<y");
  EXPECT_EQ(ChildText(Root(), "Split"), "onetwothree");
  EXPECT_EQ(ChildText(Root(), "Split"), "onetwothree") << "asked for again";
  EXPECT_EQ(ChildText(Root(), "Crlf"), "a\nb");
}

TEST(XmlParseTest, TextPointsIntoTheCallersBuffer) {
  std::string buffer = "<r><Key>k</Key></r>";
  auto document = ParseXml(buffer);
  ASSERT_TRUE(document);
  std::string_view key = ChildText((*document)->Root(), "Key");
  EXPECT_EQ(key, "k");
  EXPECT_GE(key.data(), buffer.data());
  EXPECT_LT(key.data(), buffer.data() + buffer.size());
}

TEST(XmlEscapeTest, EscapesMarkupAndReplacesWhatXmlCannotCarry) {
  EXPECT_EQ(XmlEscape("eu-west-1"), "eu-west-1");
  EXPECT_EQ(XmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(XmlEscape("a\tb\nc\rd"), "a&#x9;b&#xA;c&#xD;d");
  EXPECT_EQ(XmlEscape("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(XmlEscape(std::string("\x01|\xFF|", 4)), "\xEF\xBF\xBD|\xEF\xBF\xBD|");
}

}  // namespace
}  // namespace s3timer::objectstore
