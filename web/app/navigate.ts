// Full-page navigation, kept apart so screens that leave the page can be tested without leaving it.
export function navigateTo(url: string): void {
  window.location.assign(url);
}
