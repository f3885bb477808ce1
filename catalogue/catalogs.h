// Loading a language's alert texts into the alert table.
#pragma once

namespace nasalert {

// readAlertInfoFromFile(language) that also tells which language the table
// holds now: the index loaded (-1 chooses the configured one, an unknown
// one falls back to English), or -1 when its catalog could not be read.
int load_alert_texts(int language);

} // namespace nasalert
