/// <reference types="vite/client" />

// Outline of the product mark, read from icons/mark.svg when the page is built.
declare module 'virtual:tidewick-mark' {
  export const markPath: string;
}
