#pragma once
// Fixed product settings: the editor reads no configuration file.

namespace settings {

inline constexpr const char* WebAddress = "https://quarn.example.org/";
inline constexpr const char* SupportEmail = "support@quarn.example.org";
inline constexpr const char* SupportSubject = "Quarn Editor 1.0 support";
inline constexpr const char* Copyright = "Copyright (c) 2009 the Quarn Editor authors";

} // namespace settings
