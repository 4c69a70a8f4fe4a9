// Every text the launcher shows, as the player sees it.
#pragma once

namespace kv::texts {

inline constexpr char kMainCaption[] = "Tessarine 접속을 위한 에뮬레이터";
inline constexpr char kLoginCaption[] = "The Tessarine 에 오신것을 환영합니다. ";
inline constexpr char kSignUpCaption[] = "기본등록 ";
inline constexpr char kConfigTelCaption[] = "전화번호 및 ID설정";
// Caption of every reply message built in LauncherReplies.cpp, login and sign-up alike.
inline constexpr char kMessageCaption[] = "Korvan";
// Caption of the form checks in LauncherForms.cpp, which run before anything is sent.
inline constexpr char kInputErrorCaption[] = "InputError";

// Main window buttons.
inline constexpr char kOk[] = "OK";
inline constexpr char kCancel[] = "Cancel";
inline constexpr char kKorvanButton[] = "Kor'van ";
inline constexpr char kSettingsButton[] = "환경설정";
inline constexpr char kHelpButton[] = "도움말 ";

// Painted labels of the main window.
inline constexpr char kLabelWelcome[] = "Kor'van in the Tessarine에 오신것을 환영합니다.";
inline constexpr char kLabelDirect[] = "- 네트워크 인터넷 직접연결";
inline constexpr char kLabelUnitel[] = "- 유니텔, 넷츠고, 아이넷, 채널아이.";
inline constexpr char kLabelHitel[] = "- 하이텔";
inline constexpr char kLabelNownuri[] = "- 나우누리";
inline constexpr char kLabelChollian[] = "- 천리안";
inline constexpr char kLabelInquiry[] = "문의전화 :";
inline constexpr char kLabelHelp[] = "접속을 위한 도움을 윈하시면";

// Login dialog.
inline constexpr char kRegisterButton[] = "등 록";
inline constexpr char kLoginGroup[] = "Kor'van in the Tessarine";
inline constexpr char kFirstVisit[] = "Kor'van에 처음 접속하시는 분은 ";

// Sign-up dialog field labels.
inline constexpr char kFieldName[] = "사용하시게 될 캐릭터 이름";
// Also the label of the hidden password prompt for both login and signup on the command line.
inline constexpr char kFieldPassword[] = "비밀번호";
inline constexpr char kFieldPasswordAgain[] = "비밀번호 확인";
inline constexpr char kFieldPersonal[] = "이름";
inline constexpr char kFieldBirth[] = "생년월일";
// Appended to the birth label only in the command-line prompt; the usage text asks for the same
// YY/MM/DD shape.
inline constexpr char kFieldBirthHint[] = "(예) 72/03/31";
inline constexpr char kFieldResident[] = "주민등록번호";
inline constexpr char kFieldPhone[] = "전화번호 ";
inline constexpr char kFieldAddress[] = "주소";
inline constexpr char kFieldEmail[] = "인터넷 Email주소";
inline constexpr char kSubmitButton[] = "등록 (Submit)";

// Dial-up settings dialog.
inline constexpr char kTelUserId[] = "이용자ID :";
inline constexpr char kTelPassword[] = "비밀번호 :";
inline constexpr char kTelArea[] = "지역";
inline constexpr char kTelNumberNote[] = "접속을 위한 전화접속 번호.";

// Messages.
inline constexpr char kInputIncomplete[] = "입력하실 내용을 완전히 채워주십시요.";
inline constexpr char kConnectImpossible[] = "지금 현재 접속이 불가능 합니다.";
// Also shown when a login record names a different character than the one asked for.
inline constexpr char kSystemError[] = "현재 시스템이 오류가 발생했습니다. 잠시후 다시 사용해 주십시오.";
inline constexpr char kWrongPassword[] = "비밀번호가 틀립니다.";
inline constexpr char kNoRight[] = "사용 권한이 없습니다.";
inline constexpr char kStopped[] = "서비스가 중지된 캐릭터입니다.";
inline constexpr char kUnknownId[] = "없는 캐릭터 ID입니다.";
inline constexpr char kNoCharacter[] = "입력하신 캐릭터는 존재하지 않습니다.";
// The message of an accepted login, and the value LoginReplyMessage starts from before its switch
// picks a text.
inline constexpr char kWelcome[] = "Tessarine에 오신것을 환영합니다.";
// Shown by CheckSignUpForm for any empty field other than the telephone number.
inline constexpr char kSignUpIncomplete[] = "빈항목을 완전히 채워주십시요";
inline constexpr char kPasswordMismatch[] = "PassWord가 다릅니다.";

inline constexpr char kSignUpNameTaken[] = "이미 사용중인 캐릭터 입니다.";
inline constexpr char kSignUpDone[] = "등록 되었습니다.";
// Used both for the server's own error letter and for any letter SignUpReplyMessage does not know.
inline constexpr char kSignUpServerError[] = "Server Error\n\n 등록이 취소 되었습니다.";
inline constexpr char kSignUpNameRefused[] = "사용하실수 없는 캐릭터 입니다.\n\n다른 캐릭터로 등록하십시요.";
// The blank line splits the message box text into two paragraphs, as in the other sign-up messages
// here.
inline constexpr char kSignUpNameSpace[] =
    "캐릭터 ID에 Space를 사용하실수 없습니다.\n\n캐릭터 ID에 있는 Space를 제거 하시고 다시등록하십시요.";
inline constexpr char kSignUpNameSpecial[] =
    "캐릭터 ID에 특수문자를 사용하실수 없습니다.\n\n캐릭터 ID에 있는 특수문자를 제거 하시고 "
    "다시등록하십시요.";
inline constexpr char kSignUpResidentTaken[] = "이미 사용중인 주민등록번호 입니다.";
inline constexpr char kSignUpResidentInvalid[] = "주민등록번호가 잘못되었습니다.\n\n정확하게 입력하십시요.";

// Our own, for failures the game's launcher had no text for.
inline constexpr char kBadCharacters[] = "입력하신 내용에 사용할 수 없는 글자가 있습니다.";
inline constexpr char kHandOverFailed[] = "접속 정보를 저장할 수 없습니다.";
inline constexpr char kClientStartFailed[] = "Tessarine을 시작할 수 없습니다.";

}  // namespace kv::texts
