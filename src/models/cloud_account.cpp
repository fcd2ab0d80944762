/*
 * Writes the cloud account records as JSON by handing each one to records::write_record, so what
 * the page receives, the withheld access token included, is settled by the field lists in the
 * header and not here.
 */
#include "models/cloud_account.h"

namespace quorvane {

void to_json(OrderedJson& j, const DesktopCloudPersonSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const DesktopCloudWorkspaceSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const DesktopCloudAuthSession& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const DesktopCloudPendingEmailVerification& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const DesktopCloudAuthRestoreDiagnostics& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const DesktopCloudAuthBootstrapState& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const OAuthLoginStart& v) { records::write_record(j, v); }

}  // namespace quorvane
