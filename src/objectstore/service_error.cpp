#include "objectstore/service_error.h"

#include <array>
#include <optional>
#include <utility>

#include "objectstore/xml.h"
#include "transport/header_names.h"
#include "util/quote.h"
#include "util/text.h"

namespace s3timer::objectstore {

using namespace transport::header_names;

namespace {

// Beyond this, a plain-text body is cut and marked with an ellipsis in the message.
constexpr size_t kMaxPlainMessageBytes = 1024;

// Both views point at string literals, which is why StandardMessage can hand one out without a
// copy.
struct CodeMessage {
  std::string_view code;
  std::string_view message;
};

// The count is part of the type: a new entry needs a higher number or the table does not compile,
// and a number set too high adds entries whose code and message are empty. Codes are compared
// exactly, so the spelling and case here must be the service's own.
constexpr std::array<CodeMessage, 37> kStandardMessages{{
    {"AccessDenied", "Access Denied."},
    {"BadDigest", "The Content-Md5 you specified did not match what we received."},
    {"EntityTooSmall", "Your proposed upload is smaller than the minimum allowed object size."},
    {"EntityTooLarge", "Your proposed upload exceeds the maximum allowed object size."},
    {"IncompleteBody",
     "You did not provide the number of bytes specified by the Content-Length HTTP header."},
    {"InternalError", "We encountered an internal error, please try again."},
    {"InvalidAccessKeyId", "The access key ID you provided does not exist in our records."},
    {"InvalidBucketName", "The specified bucket is not valid."},
    {"InvalidDigest", "The Content-Md5 you specified is not valid."},
    {"InvalidRange", "The requested range is not satisfiable"},
    {"MalformedXML",
     "The XML you provided was not well-formed or did not validate against our published "
     "schema."},
    {"MissingContentLength", "You must provide the Content-Length HTTP header."},
    {"MissingContentMD5", "Missing required header for this request: Content-Md5."},
    {"MissingRequestBodyError", "Request body is empty."},
    {"NoSuchBucket", "The specified bucket does not exist."},
    {"NoSuchBucketPolicy", "The bucket policy does not exist"},
    {"NoSuchKey", "The specified key does not exist."},
    {"NoSuchUpload",
     "The specified multipart upload does not exist. The upload ID may be invalid, or the upload "
     "may have been aborted or completed."},
    {"NotImplemented", "A header you provided implies functionality that is not implemented"},
    {"PreconditionFailed", "At least one of the pre-conditions you specified did not hold"},
    {"RequestTimeTooSkewed",
     "The difference between the request time and the server's time is too large."},
    {"SignatureDoesNotMatch",
     "The request signature we calculated does not match the signature you provided. Check your "
     "key and signing method."},
    {"MethodNotAllowed", "The specified method is not allowed against this resource."},
    {"InvalidPart", "One or more of the specified parts could not be found."},
    {"InvalidPartOrder",
     "The list of parts was not in ascending order. The parts list must be specified in order by "
     "part number."},
    {"InvalidObjectState", "The operation is not valid for the current state of the object."},
    {"AuthorizationHeaderMalformed", "The authorization header is malformed; the region is wrong."},
    {"MalformedPOSTRequest",
     "The body of your POST request is not well-formed multipart/form-data."},
    {"BucketNotEmpty", "The bucket you tried to delete is not empty"},
    {"AllAccessDisabled", "All access to this bucket has been disabled."},
    {"MalformedPolicy", "Policy has invalid resource."},
    {"MissingFields", "Missing fields in request."},
    {"AuthorizationQueryParametersError",
     "Error parsing the X-Amz-Credential parameter; the Credential is mal-formed; expecting "
     "\"<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request\"."},
    {"MalformedDate",
     "Invalid date format header, expected to be in ISO8601, RFC1123 or RFC1123Z time format."},
    {"BucketAlreadyOwnedByYou",
     "Your previous request to create the named bucket succeeded and you already own it."},
    {"InvalidDuration", "Duration provided in the request is invalid."},
    {"XAmzContentSHA256Mismatch",
     "The provided 'x-amz-content-sha256' header does not match what was computed."},
}};

// The record's fields as the Error document names its child elements.
struct DocumentField {
  std::string_view element;
  // A pointer to member lets one loop assign whichever string field the element names. `status` is
  // an int and cannot be listed; it comes from the answer itself.
  std::string ServiceErrorRecord::*field;
};
// An element missing from this table, such as Resource, is skipped without an error.
constexpr std::array<DocumentField, 8> kDocumentFields{{
    {"Code", &ServiceErrorRecord::code},
    {"Message", &ServiceErrorRecord::message},
    {"BucketName", &ServiceErrorRecord::bucket_name},
    {"Key", &ServiceErrorRecord::key},
    {"RequestId", &ServiceErrorRecord::request_id},
    {"HostId", &ServiceErrorRecord::host_id},
    {"Region", &ServiceErrorRecord::region},
    {"Server", &ServiceErrorRecord::server},
}};

// The record of an Error document in `body`: `record` with each field that the document names
// set from it (a repeated element overrides the earlier one). nullopt when the body is no such
// document.
std::optional<ServiceErrorRecord> ReadErrorDocument(std::string_view body,
                                                    ServiceErrorRecord record) {
  std::string buffer(body);  // parsed in place, and the answer's bytes stay the caller's
  XmlDocument document;
  if (!document.Load(buffer)) return std::nullopt;
  pugi::xml_node root = document.Root();
  // The local name is compared, so a prefixed root such as `s3:Error` counts as an Error document
  // too.
  if (LocalName(root) != "Error") return std::nullopt;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    // Text and comments between the elements are siblings as well, and they name no field.
    if (child.type() != pugi::node_element) continue;
    std::string_view name = LocalName(child);
    for (const DocumentField& field : kDocumentFields) {
      if (field.element == name) {
        // `field.field` binds before `.*`, so this assigns through the pointer to member. The text
        // is copied because the document was parsed inside `buffer`, which is gone once the
        // function returns.
        record.*field.field = std::string(Text(child));
        break;
      }
    }
  }
  return record;
}

// The record for an answer that carries no readable Error document.
ServiceErrorRecord Fallback(int status, std::string_view status_text, std::string_view trimmed_body,
                            std::string_view bucket, std::string_view object) {
  // `server` stays empty on this path, while the ids and the region are left for ConvertAnswer to
  // take from the headers.
  ServiceErrorRecord record;
  record.status = status;
  record.bucket_name = std::string(bucket);
  switch (status) {
    case 404:
      // The status alone does not tell which of the two is missing, so the request decides:
      // without an object name it is the bucket, with one it is the key.
      if (object.empty()) {
        record.code = "NoSuchBucket";
        record.message = "The specified bucket does not exist.";
      } else {
        record.code = "NoSuchKey";
        record.message = "The specified key does not exist.";
        record.key = std::string(object);
      }
      break;
    case 403:
      record.code = "AccessDenied";
      record.message = "Access Denied.";
      record.key = std::string(object);
      break;
    case 409:
      // `key` stays empty for this status even when the request named an object.
      record.code = "Conflict";
      record.message = "Bucket not empty.";
      break;
    case 412:
      record.code = "PreconditionFailed";
      record.message = "At least one of the pre-conditions you specified did not hold";
      record.key = std::string(object);
      break;
    default:
      // The whole status text becomes the code, number included, as in "503 Service Unavailable";
      // with no status text, status 503 gives "503". Neither form is in the standard table, so a
      // caller that wants to recognise such an answer must look at `status`.
      record.code = status_text.empty() ? util::Decimal(status) : std::string(status_text);
      if (trimmed_body.empty()) {
        record.message = record.code;
      } else if (trimmed_body.size() > kMaxPlainMessageBytes) {
        // The limit counts bytes after trimming, and the dots come on top: a body of 2000 bytes
        // gives a message of 1027, while one of exactly 1024 is kept whole.
        record.message = std::string(trimmed_body.substr(0, kMaxPlainMessageBytes)) + "...";
      } else {
        record.message = std::string(trimmed_body);
      }
  }
  return record;
}

}  // namespace

ServiceErrorRecord ConvertAnswer(int status, std::string_view status_text,
                                 const transport::Headers& headers, std::string_view body,
                                 std::string_view bucket, std::string_view object,
                                 bool read_failed) {
  // The cut comes before parsing, so the fallback works on the same limited bytes. A document that
  // ends beyond the limit is incomplete and is treated as plain text.
  body = body.substr(0, kMaxErrorBodyBytes);
  std::optional<ServiceErrorRecord> document;
  // After a failed read the bytes are not parsed, even if they happen to form a document. They can
  // still become the fallback's message.
  if (!read_failed) {
    // Seeds what the document may lack: the status, which no element sets, and the Server header,
    // which a Server element overrides. The request's bucket and object are not put in, so a
    // document that omits BucketName or Key leaves those fields empty.
    ServiceErrorRecord known;
    known.status = status;
    known.server = transport::HeaderValue(headers, kServerHeader);
    document = ReadErrorDocument(body, std::move(known));
  }
  ServiceErrorRecord record =
      document ? std::move(*document)
               : Fallback(status, status_text, util::TrimUnicodeSpace(body), bucket, object);
  // The document's value wins and the header only fills a gap; an element that is present but
  // empty counts as a gap.
  if (record.request_id.empty()) {
    record.request_id = transport::HeaderValue(headers, kAmzRequestIdHeader);
  }
  if (record.host_id.empty()) record.host_id = transport::HeaderValue(headers, kAmzHostIdHeader);
  if (record.region.empty()) {
    record.region = transport::HeaderValue(headers, kAmzBucketRegionHeader);
  }
  // Has to follow the region lookup above, since the region may be known only from the header.
  // With a region the server's own message is replaced; without one it stays.
  if (record.code == "InvalidRegion" && !record.region.empty()) {
    record.message = "Region does not match, expecting region \u2018" + record.region + "\u2019.";
  }
  return record;
}

std::string_view StandardMessage(std::string_view code) {
  for (const CodeMessage& entry : kStandardMessages) {
    if (entry.code == code) return entry.message;
  }
  return {};
}

std::string ServiceErrorText(const ServiceErrorRecord& record) {
  // The code and the message are the server's words (the fallback's own messages hold no
  // control bytes, so showing them the same way leaves them as they are).
  if (!record.message.empty()) return util::ServerText(record.message);
  // The table's messages are fixed text, so they skip the escaping that the server's words get.
  if (std::string_view standard = StandardMessage(record.code); !standard.empty()) {
    return std::string(standard);
  }
  return "Error response code " + util::ServerText(record.code) + ".";
}

Error ServiceError(ServiceErrorRecord record) {
  // The text is made in its own statement, before the record is moved from; within one call the
  // order of the two arguments would be unspecified.
  std::string text = ServiceErrorText(record);
  return Error::WithDetail(std::move(record), std::move(text));
}

Error MakeServiceError(int status, std::string_view status_text, const transport::Headers& headers,
                       std::string_view body, std::string_view bucket, std::string_view object,
                       bool read_failed) {
  return ServiceError(
      ConvertAnswer(status, status_text, headers, body, bucket, object, read_failed));
}

}  // namespace s3timer::objectstore
