#include "objectstore/listing.h"

#include "objectstore/digest.h"
#include "objectstore/encoding.h"
#include "objectstore/name_checks.h"
#include "objectstore/service_error.h"
#include "objectstore/xml.h"
#include "util/text.h"
#include "util/time_format.h"

namespace s3timer::objectstore {

namespace {

std::string_view Unquote(std::string_view etag) {
  if (etag.starts_with('"')) etag.remove_prefix(1);
  if (etag.ends_with('"')) etag.remove_suffix(1);
  return etag;
}

}  // namespace

EntryStream Client::ListObjects(std::string_view bucket, ListOptions options) {
  if (auto checked = CheckBucketNameRelaxed(bucket); !checked) {
    return EntryStream(std::move(checked.error()));
  }
  if (auto checked = CheckPrefix(options.prefix); !checked) {
    return EntryStream(std::move(checked.error()));
  }
  const auto region = region_memory_.Get(bucket);
  const bool version1 = region && *region == "snowball";
  return EntryStream(this, std::string(bucket), std::move(options), version1);
}

EntryStream::EntryStream(Client* client, std::string bucket, ListOptions options, bool version1)
    : client_(client),
      bucket_(std::move(bucket)),
      options_(std::move(options)),
      version1_(version1) {
  if (version1_) token_ = options_.start_after;
}

EntryStream::EntryStream(Error error) : more_pages_(false) {
  page_.push_back(ListingEntry{{}, std::move(error)});
}

std::optional<ListingEntry> EntryStream::Next() {
  while (page_.empty()) {
    if (!more_pages_) return std::nullopt;
    FetchPage();
  }
  ListingEntry entry = std::move(page_.front());
  page_.pop_front();
  return entry;
}

void EntryStream::FetchPage() {
  RequestDescription d;
  d.method = "GET";
  d.bucket = bucket_;
  d.payload_sha256 = kEmptyPayloadSha256;
  QueryParameters& q = d.query;
  q["prefix"] = {options_.prefix};
  q["delimiter"] = {options_.recursive ? "" : "/"};
  q["encoding-type"] = {"url"};
  if (options_.max_keys > 0) q["max-keys"] = {util::Decimal(options_.max_keys)};
  if (version1_) {
    if (!token_.empty()) q["marker"] = {token_};
  } else {
    q["list-type"] = {"2"};
    q["fetch-owner"] = {"true"};
    if (!token_.empty()) q["continuation-token"] = {token_};
    if (!options_.start_after.empty()) q["start-after"] = {options_.start_after};
    if (options_.with_metadata) q["metadata"] = {"true"};
  }

  auto fail = [this](Error error) {
    page_.clear();
    page_.push_back(ListingEntry{{}, std::move(error)});
    more_pages_ = false;
  };

  auto answer = client_->Execute(d);
  if (!answer) return fail(std::move(answer.error()));
  if (answer->status() != 200) return fail(client_->Refuse(*answer, d));
  std::string body;
  if (auto read = answer->response.ReadAll(body); !read) {
    return fail(Error::Plain(std::move(read.error())));
  }
  if (auto decoded = DecodePage(body); !decoded) return fail(std::move(decoded.error()));
}

Status EntryStream::DecodePage(std::string& body) {
  auto doc = ParseXml(std::span<char>(body.data(), body.size()));
  if (!doc) return std::unexpected(std::move(doc.error()));
  const pugi::xml_node root = (*doc)->Root();

  const bool url_encoded = ChildText(root, "EncodingType") == "url";
  auto decode = [url_encoded](std::string_view text) -> Result<std::string> {
    if (!url_encoded) return std::string(text);
    return DecodeQueryComponent(text);
  };

  bool truncated = false;
  if (const pugi::xml_node node = FirstChild(root, "IsTruncated")) {
    const std::string_view text = node.text().get();
    if (text == "true") {
      truncated = true;
    } else if (text != "false") {
      return Fail("IsTruncated is not a boolean: \"" + std::string(text) + "\"");
    }
  }
  if (const pugi::xml_node node = FirstChild(root, "MaxKeys")) {
    std::string error;
    if (!util::ParseInt64(node.text().get(), &error)) return Fail(error);
  }

  std::deque<ListingEntry> entries;
  std::string last_key;
  for (pugi::xml_node contents : root.children()) {
    if (LocalName(contents.name()) != "Contents") continue;
    ListingEntry entry;
    ObjectInfo& o = entry.object;
    auto key = decode(ChildText(contents, "Key"));
    if (!key) return std::unexpected(std::move(key.error()));
    o.key = std::move(*key);
    // The older listing hands entity tags on as the service wrote them.
    o.etag = version1_ ? std::string(ChildText(contents, "ETag"))
                       : std::string(Unquote(ChildText(contents, "ETag")));
    if (const pugi::xml_node node = FirstChild(contents, "LastModified")) {
      auto time = util::ParseRfc3339(node.text().get());
      if (!time) return std::unexpected(std::move(time.error()));
      o.last_modified = *time;
    }
    if (const std::string_view size = ChildText(contents, "Size"); !size.empty()) {
      std::string error;
      auto parsed = util::ParseInt64(size, &error);
      if (!parsed) return Fail(error);
      o.size = *parsed;
    }
    o.storage_class = ChildText(contents, "StorageClass");
    if (const pugi::xml_node owner = FirstChild(contents, "Owner")) {
      o.owner_id = ChildText(owner, "ID");
      o.owner_name = ChildText(owner, "DisplayName");
    }
    last_key = o.key;
    entries.push_back(std::move(entry));
  }
  for (pugi::xml_node prefixes : root.children()) {
    if (LocalName(prefixes.name()) != "CommonPrefixes") continue;
    auto prefix = decode(ChildText(prefixes, "Prefix"));
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    ListingEntry entry;
    entry.object.key = std::move(*prefix);
    entry.object.is_prefix = true;
    entries.push_back(std::move(entry));
  }

  if (version1_) {
    if (!truncated) {
      more_pages_ = false;
    } else {
      auto next = decode(ChildText(root, "NextMarker"));
      if (!next) return std::unexpected(std::move(next.error()));
      token_ = next->empty() ? last_key : std::move(*next);
      // Without a new marker the same page would come back for ever.
      if (token_.empty()) more_pages_ = false;
    }
  } else {
    const std::string_view next = ChildText(root, "NextContinuationToken");
    if (truncated && next.empty()) {
      ServiceErrorRecord record;
      record.code = "NotImplemented";
      record.message = "Truncated response should have continuation token set";
      return std::unexpected(Error::Service(record, record.message));
    }
    token_ = next;
    more_pages_ = truncated;
  }
  page_ = std::move(entries);
  return {};
}

}  // namespace s3timer::objectstore
