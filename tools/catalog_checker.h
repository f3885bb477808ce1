// Checks message catalog files against the alert definitions.
#pragma once
