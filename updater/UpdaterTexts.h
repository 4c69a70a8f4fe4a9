// The updater's texts, as the player sees them (UTF-8).
#pragma once

namespace kv::texts::updater {

// Title of the updater window and of its warning and question dialogs.
inline constexpr char kCaption[] = "코르반 파일 업데이트";
// Shown under the status line for the whole run, next to the cancel button.
inline constexpr char kHint[] = "오랫동안 응답이 없는 경우 아래 \"취소\" 버튼을 누르세요.";
inline constexpr char kCancelButton[] = "취소";
inline constexpr char kAboutMenu[] = "Ruvane 정보(_A)...";
inline constexpr char kAboutTitle[] = "Ruvane 정보";
inline constexpr char kAboutText[] = "Ruvane 버전 1.0";
inline constexpr char kOk[] = "확인";

inline constexpr char kReadOnlyFolder[] = "이 프로그램은 CDROM에서는 실행할 수 없습니다.";
// Our own: after kReadOnlyFolder for an installation the system's packages keep.
inline constexpr char kPackagedInstallation[] =
    "이 설치는 시스템의 패키지 관리자가 관리합니다. tessarine 패키지를 패키지 관리자로 "
    "업데이트하십시오 (예: sudo apt upgrade tessarine).";
inline constexpr char kNoVersionFile[] = "version 파일을 열 수 없습니다.";
inline constexpr char kNoPack[] = "Resource.dat 파일을 열 수 없습니다.";
inline constexpr char kNoSockets[] = "원도우 소켓 1.1을 열 수 없습니다.";
inline constexpr char kConnecting[] = "파일 업데이트 서버와 연결중 입니다.";
// The "\n" puts the advice to retry in a few minutes on its own line in the dialog.
inline constexpr char kConnectFailed[] = "파일 서버와 연결에 실패했습니다.\n몇 분후에 다시 접속하세요.";
inline constexpr char kAskingInfo[] = "파일 업데이트 서버에서 새로운 파일에대한 정보를 받는 중 입니다.";
// These error tags are English and are shown exactly as they stand, unlike the Korean texts around
// them.
inline constexpr char kLauncherInfoError[] = "RevEmulFileInfo Error";
inline constexpr char kClientInfoError[] = "RevExeFileInfo Error";
inline constexpr char kIndexInfoError[] = "RevResFileInfo DownLoad Error!";
inline constexpr char kMemoryError[] = "Memory Alloc Error!";
inline constexpr char kDiskSpace[] = "파일을 업데이트 할 디스크 공간이 부족합니다.";
// Starts with "byte", so it reads as a suffix that follows a printed byte count of the free space
// needed.
inline constexpr char kDiskSpaceBytes[] = "byte의 여유공간이 필요합니다.";
inline constexpr char kReceiving[] = "파일 업데이트 서버에서 새로운 파일을 받는 중 입니다.";
inline constexpr char kRebuilding[] = "새로운 파일을 업데이트중 입니다.";
inline constexpr char kAppendError[] = "AppendRsc Error!";
// The question passed to AskYesNo at the end; Yes means starting Korvan now.
inline constexpr char kDoneAsk[] = "파일 업데이트가 끝났습니다.\nKorvan을 지금 실행하시겠습니까?";
inline constexpr char kCancelled[] = "파일 업데이트 작업이 취소 되었습니다.";
inline constexpr char kConnectionLost[] = "파일 서버와 연결이 끊겼습니다..\n몇 분후에 다시 접속하세요.";

// Texts of this updater's own checks.
inline constexpr char kNoReleaseKey[] = "업데이트 서명 키(release.pub)가 없어 업데이트할 수 없습니다.";
// Both release texts end by saying the update was not made, so the installed files are unchanged.
inline constexpr char kBadRelease[] = "업데이트 서버의 파일이 서명과 맞지 않습니다.\n업데이트를 하지 않았습니다.";
inline constexpr char kOldRelease[] = "업데이트 서버의 파일이 설치된 것보다 오래되었습니다.\n업데이트를 하지 않았습니다.";
inline constexpr char kWriteError[] = "파일을 쓸 수 없습니다.";
// Tells the player the replacement failed and the original files were put back.
inline constexpr char kReplaceFailed[] = "파일을 교체하지 못해 원래 파일로 되돌렸습니다.";
// For a second updater that finds the lock already held.
inline constexpr char kAlreadyRunning[] = "다른 업데이트가 이미 실행 중입니다.";
inline constexpr char kLauncherStartFailed[] = "Korvan을 실행할 수 없습니다.";

}  // namespace kv::texts::updater
