namespace kor::platform { int placeholder() { return 0; } }
